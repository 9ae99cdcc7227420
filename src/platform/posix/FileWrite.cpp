#include "platform/FileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

common::Failure ErrnoFailure(int errorNumber) {
    return common::Failure{DescribeSystemError(errorNumber)};
}

// Writes everything, going on after interrupted or partial writes; the error number on failure.
int WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return EIO;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// The file the path finally names, so that a link to the file stays a link.
std::string ResolvePath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) {
        return resolved;
    }
    return path;
}

}  // namespace

std::string DescribeSystemError(int errorNumber) {
    switch (errorNumber) {
        case EACCES:
        case EPERM:
            return "拒绝访问。";
        case EROFS:
            return "磁盘或文件夹是只读的。";
        case ENOSPC:
        case EDQUOT:
            return "磁盘空间不足。";
        case ENOENT:
            return "系统找不到指定的路径。";
        case ENOTDIR:
            return "目录名称无效。";
        case EISDIR:
            return "该路径是一个文件夹。";
        case EIO:
            return "设备读写出错。";
        default:
            return std::strerror(errorNumber);
    }
}

common::Status ReplaceFileContents(const std::string& path, std::string_view contents,
                                   std::string_view ending) {
    const std::string target = ResolvePath(path);
    struct stat st {};
    mode_t mode = 0644;
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return ErrnoFailure(EISDIR);
        }
        if ((st.st_mode & 0222) == 0) {
            return ErrnoFailure(EACCES);
        }
        if (::access(target.c_str(), W_OK) != 0) {
            return ErrnoFailure(errno);
        }
        mode = st.st_mode & 07777;
    }
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return ErrnoFailure(errno);
    }
    int error = WriteAll(fd, contents);
    if (error == 0) {
        error = WriteAll(fd, ending);
    }
    if (error == 0 && ::fchmod(fd, mode) != 0) {
        error = errno;
    }
    if (error == 0 && st.st_ino != 0) {
        // Keeping the owner matters when an administrator edits a file owned by a service account;
        // only the superuser may give it away, so a refusal is no failure.
        (void)!::fchown(fd, st.st_uid, st.st_gid);
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temp.c_str());
        return ErrnoFailure(error);
    }
    return {};
}

common::Status AppendFileContents(const std::string& path, std::string_view contents,
                                  std::string_view ending) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return ErrnoFailure(errno);
    }
    int error = WriteAll(fd, contents);
    if (error == 0) {
        error = WriteAll(fd, ending);
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        return ErrnoFailure(error);
    }
    return {};
}

}  // namespace platform
