#include "platform/posix/PosixShell.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/CommandLine.h"
#include "platform/posix/Spawn.h"

namespace platform::posix {
namespace {

common::Failure ErrnoFailure(int error) {
    return common::Failure{std::strerror(error)};
}

// The lock file that marks a running instance. It lives in the program folder; when that folder is
// not writable, a file in the temporary folder keyed by the folder's path stands in.
int OpenLockFile(const std::string& programFolder) {
    const std::string local = programFolder + "/.tesvocc.lock";
    int fd = ::open(local.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        return fd;
    }
    const std::string shared =
        "/tmp/tesvocc-" + std::to_string(std::hash<std::string>{}(programFolder)) + ".lock";
    return ::open(shared.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

}  // namespace

PosixShell::PosixShell(std::vector<std::string> arguments, std::string programFolder,
                       std::function<void()> yield)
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
    lockFd_ = OpenLockFile(programFolder_);
    if (lockFd_ < 0) {
        return false;  // Nowhere to keep a lock: never refuse to start for that.
    }
    // The kernel drops the lock with the process, so a crashed console never blocks the next start.
    anotherRunning_ = ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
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
    if (yield_) {
        yield_();
    }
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
