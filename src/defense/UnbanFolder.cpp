#include "defense/UnbanFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace defense {
namespace {

std::string Errno(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

bool OwnerAllowed(uid_t uid, const UnbanOwners& owners, bool workerToo) {
    return uid == 0 || uid == owners.self || (workerToo && uid == owners.worker);
}

std::string FolderProblem(const struct stat& info, const UnbanOwners& owners) {
    if (!S_ISDIR(info.st_mode)) {
        return "not a folder";
    }
    if (!OwnerAllowed(info.st_uid, owners, false)) {
        return "owned by user " + std::to_string(info.st_uid) + ", not by root or the server";
    }
    if ((info.st_mode & S_IWOTH) != 0) {
        return "others may write it";
    }
    if ((info.st_mode & S_IWGRP) != 0 && info.st_gid != 0 && info.st_gid != owners.workerGroup) {
        return "its group " + std::to_string(info.st_gid) + " may write it";
    }
    return {};
}

// Reads one request file through `dir`, never through a link and never waiting on a FIFO.
std::string ReadRequest(int dir, const char* name, const UnbanOwners& owners, std::string& text) {
    const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ELOOP ? "a symbolic link" : Errno("cannot open", errno);
    }
    struct stat info {};
    std::string problem;
    if (::fstat(fd, &info) != 0) {
        problem = Errno("cannot examine", errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = "not a regular file";
    } else if (info.st_nlink != 1) {
        problem = "a file with a second name";
    } else if (!OwnerAllowed(info.st_uid, owners, true)) {
        problem = "owned by user " + std::to_string(info.st_uid);
    } else if (static_cast<std::size_t>(info.st_size) > kMaxUnbanFileBytes) {
        problem = "larger than " + std::to_string(kMaxUnbanFileBytes) + " bytes";
    }
    if (problem.empty()) {
        char buffer[kMaxUnbanFileBytes + 1];
        std::size_t done = 0;
        while (done < sizeof buffer) {
            const ssize_t n = ::read(fd, buffer + done, sizeof buffer - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        text.assign(buffer, std::min(done, kMaxUnbanFileBytes));
    }
    ::close(fd);
    return problem;
}

}  // namespace

std::string PrepareUnbanFolder(const std::string& folder, const UnbanOwners& owners) {
    if (::mkdir(folder.c_str(), 0770) != 0) {
        return errno == EEXIST ? std::string() : Errno("cannot create " + folder, errno);
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (::geteuid() == 0) {
            (void)!::fchown(fd, 0, owners.workerGroup);
        }
        // Whatever the umask: the worker group writes, others nothing.
        (void)!::fchmod(fd, 0770);
        ::close(fd);
    }
    return {};
}

UnbanTake TakeUnbanRequests(const std::string& folder, const UnbanOwners& owners) {
    UnbanTake take;
    struct stat named {};
    if (::lstat(folder.c_str(), &named) != 0) {
        take.folderProblem = Errno("cannot examine", errno);
        return take;
    }
    if (S_ISLNK(named.st_mode)) {
        take.folderProblem = "a symbolic link";
        return take;
    }
    if (take.folderProblem = FolderProblem(named, owners); !take.folderProblem.empty()) {
        return take;
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    if (dir < 0 || ::fstat(dir, &opened) != 0 || opened.st_ino != named.st_ino ||
        opened.st_dev != named.st_dev) {
        take.folderProblem = dir < 0 ? Errno("cannot open", errno) : "replaced while it was opened";
        if (dir >= 0) {
            ::close(dir);
        }
        return take;
    }
    DIR* listing = ::fdopendir(dir);
    if (listing == nullptr) {
        take.folderProblem = Errno("cannot list", errno);
        ::close(dir);
        return take;
    }
    std::size_t taken = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.' || taken >= kMaxUnbanFilesPerPass) {
            continue;
        }
        ++taken;
        std::string text;
        const std::string problem = ReadRequest(dir, entry->d_name, owners, text);
        // Taken either way: a refused entry would otherwise be refused again every second.
        ::unlinkat(dir, entry->d_name, 0);
        if (!problem.empty()) {
            take.refused.push_back({entry->d_name, problem});
            continue;
        }
        UnbanRequest request{entry->d_name, {}};
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            const auto first = line.find_first_not_of(" \t\r");
            const auto last = line.find_last_not_of(" \t\r");
            if (first != std::string::npos) {
                request.addresses.push_back(line.substr(first, last - first + 1));
            }
        }
        take.requests.push_back(std::move(request));
    }
    ::closedir(listing);
    return take;
}

}  // namespace defense
