#include "platform/RecordAppend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

common::Failure SystemFailure(const char* what, int error) {
    return common::Failure{std::string(what) + ": " + std::strerror(error)};
}

}  // namespace

common::Status AppendRecord(const std::string& path, std::string_view record, std::uint64_t maxFileBytes,
                            const RecordOwner* owner) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd >= 0 && owner != nullptr && ::geteuid() == 0) {
            (void)!::fchown(fd, owner->uid, owner->gid);
        }
    }
    if (fd < 0 && errno == EEXIST) {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) {
        return SystemFailure("open", errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        (info.st_uid != ::geteuid() && info.st_uid != 0 && (owner == nullptr || info.st_uid != owner->uid))) {
        ::close(fd);
        return common::Failure{"not a plain file of this user"};
    }
    if (static_cast<std::uint64_t>(info.st_size) + record.size() > maxFileBytes) {
        ::close(fd);
        return common::Failure{std::string(kRecordFileFull)};
    }
    ssize_t written = -1;
    do {
        written = ::write(fd, record.data(), record.size());
    } while (written < 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    if (written < 0) {
        return SystemFailure("write", error);
    }
    if (static_cast<std::size_t>(written) != record.size()) {
        return common::Failure{"short write"};
    }
    return common::Status::Ok();
}

}  // namespace platform
