#include "platform/posix/PosixShell.h"
#include "common/Yield.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/CommandLine.h"
#include "platform/FileWrite.h"
#include "platform/posix/Spawn.h"

namespace platform::posix {
namespace {

common::Failure ErrnoFailure(int error) {
    return common::Failure{DescribeSystemError(error)};
}

constexpr int kLockOpen = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Puts a fresh lock file that only we can open in place of the file at `name`, by renaming a new
// file over it: whoever holds the old file holds a file nobody looks at any more.
int ReplaceLock(int folder, const char* name) {
    const std::string fresh = std::string(name) + "." + std::to_string(::getpid()) + ".new";
    const int fd = ::openat(folder, fresh.c_str(), kLockOpen | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        return -1;
    }
    if (::fchmod(fd, 0600) != 0 || ::renameat(folder, fresh.c_str(), folder, name) != 0) {
        ::unlinkat(folder, fresh.c_str(), 0);
        ::close(fd);
        return -1;
    }
    return fd;
}

// A lock file that only the console's own user can open: whoever could open it could hold it and
// keep every console from starting. Never opened through a link. A file of another user, one with
// rights for others (as older consoles and the install's permission pass left it) or one with a
// second name is never trusted, even while someone holds it: a fresh file replaces it.
int OpenPrivateLock(int folder, const char* name) {
    const int fd = ::openat(folder, name, kLockOpen | O_CREAT, 0600);
    if (fd < 0 && errno != EACCES) {
        return -1;
    }
    struct stat st {};
    if (fd >= 0) {
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return -1;
        }
        if (st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 && st.st_nlink == 1) {
            return fd;
        }
        ::close(fd);
    }
    return ReplaceLock(folder, name);
}

enum class Claim { Ours, Taken, Unusable };

// Locks the file at `name` in `folder`. Another console that replaced an untrusted file between
// our open and our lock owns the name then; the file we locked is then no mark, so we look again.
Claim ClaimLock(int folder, const char* name, int& lockFd) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = OpenPrivateLock(folder, name);
        if (fd < 0) {
            return Claim::Unusable;
        }
        // The kernel drops the lock with the process, so a crashed console never blocks a start.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            return error == EWOULDBLOCK ? Claim::Taken : Claim::Unusable;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            lockFd = fd;
            return Claim::Ours;
        }
        ::close(fd);
    }
    return Claim::Unusable;
}

// A folder of the user's own that nobody else can enter: $XDG_RUNTIME_DIR, else one made in /tmp.
// A folder of that name that someone else made, or a link, is not used.
int OpenRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime != nullptr && runtime[0] == '/'
                             ? std::string(runtime)
                             : "/tmp/tesvocc-" + std::to_string(::geteuid());
    if (runtime == nullptr || runtime[0] != '/') {
        ::mkdir(folder.c_str(), 0700);
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A name for the program folder that stays the same from one build to the next.
std::string FolderKey(const std::string& programFolder) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (const char c : programFolder) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The lock file that marks a running instance. It lives in the program folder; when that folder
// holds no usable lock, a file in the user's own runtime folder keyed by the folder's path stands in.
Claim ClaimLockFile(const std::string& programFolder, int& lockFd) {
    const int folder = ::open(programFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        const Claim claim = ClaimLock(folder, ".tesvocc.lock", lockFd);
        ::close(folder);
        if (claim != Claim::Unusable) {
            return claim;
        }
    }
    const int runtime = OpenRuntimeFolder();
    if (runtime < 0) {
        return Claim::Unusable;
    }
    const std::string name = "tesvocc-" + FolderKey(programFolder) + ".lock";
    const Claim claim = ClaimLock(runtime, name.c_str(), lockFd);
    ::close(runtime);
    return claim;
}

}  // namespace

PosixShell::PosixShell(std::vector<std::string> arguments, std::string programFolder, common::Yield yield)
    : arguments_(std::move(arguments)), programFolder_(std::move(programFolder)), yield_(std::move(yield)) {}

PosixShell::~PosixShell() {
    if (lockFd_ >= 0) {
        ::close(lockFd_);
    }
}

std::string PosixShell::ArgumentText() const {
    std::string text;
    for (std::size_t i = 0; i < arguments_.size(); ++i) {
        if (i > 0) {
            text += ' ';
        }
        text += arguments_[i];
    }
    return text;
}

bool PosixShell::AnotherInstanceRunning() {
    if (instanceChecked_) {
        return anotherRunning_;
    }
    instanceChecked_ = true;
    // Nowhere to keep a lock (Unusable) never refuses a start.
    anotherRunning_ = ClaimLockFile(programFolder_, lockFd_) == Claim::Taken;
    return anotherRunning_;
}

common::Status PosixShell::StartProcess(const std::string& commandLine, WindowStyle style) {
    SpawnStreams streams;
    streams.outputFd = style == WindowStyle::Hidden ? -1 : -2;
    auto pid = Spawn(ToPosixArguments(commandLine), programFolder_, streams);
    if (!pid) {
        return pid.failure();
    }
    ReapLater(*pid);
    return {};
}

void PosixShell::Pause(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void PosixShell::Yield() {
    yield_();
}

common::Status PosixShell::MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) != 0) {
        return ErrnoFailure(errno);
    }
    return {};
}

common::Status PosixShell::DeleteFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) {
        return ErrnoFailure(errno);
    }
    return {};
}

void PosixShell::OpenAddress(const std::string& address) {
    // The address is one argument of the opener; it never passes through a shell.
    SpawnStreams streams;
    if (auto pid = Spawn({"xdg-open", address}, {}, streams)) {
        ReapLater(*pid);
    }
}

std::string PosixShell::ExecutableFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::filesystem::current_path(ec).string();
    }
    return exe.parent_path().string();
}

}  // namespace platform::posix
