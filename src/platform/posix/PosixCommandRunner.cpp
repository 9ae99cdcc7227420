#include <fcntl.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include "common/Yield.h"
#include "platform/posix/Descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/CommandRunner.h"
#include "platform/PlatformTexts.h"
#include "platform/posix/Spawn.h"

namespace platform {
namespace {

using posix::Descriptor;

// How long one wait on a quiet pipe lasts before the window gets its turn.
constexpr int kQuietSliceMs = 20;
// A larger pipe lets a fast lister write on while the reader is yielding.
constexpr int kPipeBytes = 1 << 20;

std::string DurationText(std::chrono::milliseconds span) {
    if (span.count() % 1000 == 0) {
        return std::to_string(span.count() / 1000) + texts::Seconds;
    }
    return std::to_string(span.count()) + texts::Milliseconds;
}

// Ends the child and everything it started, then lets it be reaped in the background.
void EndProcessGroup(pid_t pid) {
    ::kill(-pid, SIGKILL);
    posix::ReapLater(pid);
}

// The child closed its end of the pipe; it normally exits at once. It is not waited for beyond
// that: one that runs on is reaped in the background.
void ReapFinished(pid_t pid) {
    int status = 0;
    pid_t rc = 0;
    do {
        rc = ::waitpid(pid, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
        posix::ReapLater(pid);
    }
}

class PosixCommandRunner final : public CommandRunner {
public:
    PosixCommandRunner(std::string programFolder, CommandLimits limits, ProgramSearch search)
        : programFolder_(std::move(programFolder)), limits_(limits), search_(search) {}

    CommandResult Run(const std::string& commandLine, const common::Yield& yield,
                      std::string& output) override {
        CommandResult result;
        output.clear();
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            result.status = CommandStatus::PipeFailed;
            result.description = std::strerror(errno);
            return result;
        }
        Descriptor readEnd(ends[0]);
        Descriptor writeEnd(ends[1]);
        ::fcntl(writeEnd.get(), F_SETPIPE_SZ, kPipeBytes);  // only a speed-up; the default works too

        posix::SpawnStreams streams;
        streams.outputFd = writeEnd.get();
        streams.ownProcessGroup = true;
        streams.search = search_;
        auto pid = posix::Spawn(ToPosixArguments(commandLine), programFolder_, streams);
        // Our own copy of the write end must go, or the end of the child's output is never seen.
        writeEnd.Close();
        if (!pid) {
            result.status = CommandStatus::StartFailed;
            result.description = pid.failure().description;
            return result;
        }
        ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);

        const auto deadline = std::chrono::steady_clock::now() + limits_.timeout;
        const auto fail = [&](std::string description) {
            EndProcessGroup(*pid);
            result.status = CommandStatus::RunFailed;
            result.description = std::move(description);
            output.clear();
            return result;
        };
        std::vector<char> buffer(std::max<std::size_t>(limits_.readBytes, 1));
        for (;;) {
            const ssize_t n = ::read(readEnd.get(), buffer.data(), buffer.size());
            if (n > 0) {
                if (output.size() + static_cast<std::size_t>(n) > limits_.maxOutputBytes) {
                    return fail(texts::OutputOver + std::to_string(limits_.maxOutputBytes >> 20) +
                                texts::MegabytesEnded);
                }
                output.append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0) {
                break;
            } else if (errno == EAGAIN) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() > 0) {
                    pollfd pending{readEnd.get(), POLLIN, 0};
                    ::poll(&pending, 1, static_cast<int>(std::min<long long>(left.count(), kQuietSliceMs)));
                }
            } else if (errno != EINTR) {
                return fail(std::strerror(errno));
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return fail(texts::CommandWithin + DurationText(limits_.timeout) + texts::NotEndedEnded);
            }
            yield();
        }
        if (!limits_.waitForExit) {
            ReapFinished(*pid);
            return result;
        }
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(*pid, &status, WNOHANG);
            if (done == *pid) {
                result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return result;
            }
            if (done < 0 && errno != EINTR) {
                return result;  // somebody else reaped it: the status is unknown
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return fail(texts::CommandWithin + DurationText(limits_.timeout) + texts::NotEndedEnded);
            }
            ::poll(nullptr, 0, kQuietSliceMs);
            yield();
        }
    }

private:
    std::string programFolder_;
    CommandLimits limits_;
    ProgramSearch search_;
};

}  // namespace

std::unique_ptr<CommandRunner> CreateCommandRunner(std::string programFolder, CommandLimits limits,
                                                   ProgramSearch search) {
    return std::make_unique<PosixCommandRunner>(std::move(programFolder), limits, search);
}

}  // namespace platform
