#include "platform/posix/Spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/PlatformTexts.h"

extern char** environ;

namespace platform::posix {
namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

#if !(defined(__GLIBC__) && __GLIBC_PREREQ(2, 34))
// Without a spawn action that closes descriptors, every descriptor above the standard three is
// marked close-on-exec instead (libraries such as libcurl open some without the mark).
void MarkCloseOnExecAboveStandardStreams() {
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) {
        return;
    }
    const int own = ::dirfd(fds);
    while (const dirent* entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        if (fd > STDERR_FILENO && fd != own) {
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
                ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
            }
        }
    }
    ::closedir(fds);
}
#endif

// The child keeps its standard streams and nothing else of this process: no socket, pipe or file
// that a library left inheritable reaches it.
bool CloseOtherDescriptorsInChild(posix_spawn_file_actions_t* actions) {
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    return posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1) == 0;
#else
    (void)actions;
    MarkCloseOnExecAboveStandardStreams();
    return true;
#endif
}

}  // namespace

std::string FindProgram(const std::string& program, const std::string& programFolder, ProgramSearch search) {
    if (program.empty()) {
        return {};
    }
    if (program.find('/') != std::string::npos) {
        if (search == ProgramSearch::FolderOnly) {
            return {};
        }
        return IsExecutableFile(program) ? program : std::string{};
    }
    if (!programFolder.empty()) {
        const std::string local = programFolder + "/" + program;
        if (IsExecutableFile(local)) {
            return local;
        }
    }
    if (search == ProgramSearch::FolderOnly) {
        return {};
    }
    const char* pathEnv = std::getenv("PATH");
    const std::string path = pathEnv != nullptr ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string dir = path.substr(start, end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + program;
            if (IsExecutableFile(candidate)) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return {};
}

common::Result<std::vector<char*>> ArgumentVector(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& argument : args) {
        if (argument.find('\0') != std::string::npos) {
            return common::Failure{texts::NulInArgument};
        }
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

common::Result<pid_t> Spawn(const std::vector<std::string>& args, const std::string& programFolder,
                            const SpawnStreams& streams) {
    if (args.empty()) {
        return common::Failure{texts::NoProgramToStart};
    }
    auto argv = ArgumentVector(args);
    if (!argv) {
        return argv.failure();
    }
    const std::string program = FindProgram(args[0], programFolder, streams.search);
    if (program.empty()) {
        return common::Failure{texts::ProgramNotFoundOpen + args[0] + ")"};
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.stdinFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, streams.stdinFd, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (streams.outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, streams.outputFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, streams.outputFd, STDERR_FILENO);
    } else if (streams.outputFd == -1) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    if (!CloseOtherDescriptorsInChild(&actions)) {
        posix_spawn_file_actions_destroy(&actions);
        return common::Failure{texts::CannotStartProcess + std::string(std::strerror(ENOMEM))};
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (streams.ownProcessGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv->data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return common::Failure{std::string(texts::CannotStartProcess) + std::strerror(rc)};
    }
    return pid;
}

void ReapLater(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace platform::posix
