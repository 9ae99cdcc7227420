#include "defense/apache/FiguresFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace defense::apache {
namespace {

common::Failure SystemFailure(const std::string& what, int errorNumber) {
    return common::Failure{what + ": " + std::strerror(errorNumber)};
}

// A name no other writer uses at the same moment; O_EXCL makes a clash an error, not a share.
std::string TemporaryName(const std::string& path) {
    static thread_local std::minstd_rand random{std::random_device{}()};
    return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(random());
}

}  // namespace

std::string FormatFigures(const ServerFigures& figures) {
    std::string text;
    const auto line = [&text](const char* key, auto value) {
        text += key;
        text += '=';
        text += std::to_string(value);
        text += "\r\n";
    };
    line("ServerPid", figures.serverPid);
    line("UpdatedAt", figures.updatedAt);
    line("CurrentConnections", figures.currentConnections);
    line("MaximumConnections", figures.maximumConnections);
    line("BytesSent", figures.bytesSent);
    line("LockedAddresses", figures.lockedAddresses);
    line("RefusedRequests", figures.refusedRequests);
    line("DroppedRecords", figures.droppedRecords);
    if (figures.farm) {
        line("FarmConnected", figures.farmConnected ? 1 : 0);
        line("FarmFailOpenSeconds", figures.farmFailOpenSeconds);
        line("FarmDroppedCalls", figures.farmDroppedCalls);
        line("FarmSentCalls", figures.farmSentCalls);
        line("FarmBatchMicros", figures.farmBatchMicros);
    }
    return text;
}

common::Status PublishFiguresFile(const std::string& path, const std::string& text) {
    const std::string temp = TemporaryName(path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return SystemFailure("cannot create " + temp, errno);
    }
    int error = 0;
    std::size_t done = 0;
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
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    // rename() replaces a link at `path` itself and never writes through it.
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temp.c_str());
        return SystemFailure("cannot write " + path, error);
    }
    return {};
}

}  // namespace defense::apache
