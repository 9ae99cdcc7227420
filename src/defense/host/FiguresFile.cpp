/*
 * Writes text files that a reader in another process never sees half written. PublishFiguresFile
 * writes a fresh temporary file beside the target and renames it over the target.
 * OpenPublishedFile publishes once that way, then reopens the result for writing.
 * RewritePublishedFile later overwrites that descriptor in place with pwrite and ftruncate.
 */
#include "defense/host/FiguresFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace defense::host {
namespace {

common::Failure SystemFailure(const std::string& what, int errorNumber) {
    return common::Failure{what + ": " + std::strerror(errorNumber)};
}

// A name no other writer uses at the same moment; O_EXCL makes a clash an error, not a share.
std::string TemporaryName(const std::string& path) {
    // One generator per thread, seeded once, so threads share no generator state; the pid in the
    // name keeps processes apart.
    static thread_local std::minstd_rand random{std::random_device{}()};
    return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(random());
}

}  // namespace

common::Status PublishFiguresFile(const std::string& path, const std::string& text) {
    const std::string temp = TemporaryName(path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return SystemFailure("cannot create " + temp, errno);
    }
    int error = 0;
    std::size_t done = 0;
    // write may take fewer bytes than asked: the loop resumes at `done`, retries on EINTR, and
    // treats a zero return as EIO so it cannot spin.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Readable by the console whatever the server's umask.
    if (error == 0 && ::fchmod(fd, 0644) != 0) {
        error = errno;
    }
    // close runs even after an earlier error so the descriptor never leaks, but its error is kept
    // only when nothing failed before.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    // rename() replaces a link at `path` itself and never writes through it.
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    // On any failure the temporary file is removed, and the file at `path` stays as it was.
    if (error != 0) {
        ::unlink(temp.c_str());
        return SystemFailure("cannot write " + path, error);
    }
    return {};
}

int OpenPublishedFile(const std::string& path, const std::string& text, std::string& failure) {
    const common::Status made = PublishFiguresFile(path, text);
    if (!made.ok()) {
        failure = made.failure().description;
        return -1;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    // The file stays published, but the caller gets -1 with `failure` set.
    if (fd < 0) {
        failure = SystemFailure("cannot open " + path, errno).description;
    }
    return fd;
}

common::Status RewritePublishedFile(int fd, const std::string& path, const std::string& text) {
    const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
    // A short write is a failure (EIO), since the file would start with new text and end with old.
    if (written != static_cast<ssize_t>(text.size())) {
        return SystemFailure("cannot write " + path, written < 0 ? errno : EIO);
    }
    if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
        return SystemFailure("cannot write " + path, errno);
    }
    return {};
}

}  // namespace defense::host
