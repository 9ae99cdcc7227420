/*
 * Runs the web server host's own commands and reads which ones are configured. RunCommandToEnd
 * starts a command line with its output on a pipe and collects at most 16 KB until the pipe
 * closes. It then polls for the exit within the same deadline and turns the exit code, signal or
 * time-out into a result. ReadWebServerCommands takes both commands from the metabase store's
 * W3SVC object, and an environment variable can override the restart command.
 * CheckedWebServerCommands requires a restart command before it runs the test, and
 * CheckWebServerRestart keeps only its verdict.
 */
#include "platform/posix/WebServerControl.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/Environment.h"
#include "platform/CommandLine.h"
#include "platform/PlatformTexts.h"
#include "platform/WebServerControl.h"
#include "platform/posix/FileMetabase.h"
#include "platform/posix/Spawn.h"

namespace platform::posix {
namespace {

// Output past 16384 bytes is still read but dropped, so the child never blocks on a full pipe
// while the failure text stays bounded.
constexpr std::size_t kMaxOutput = 16 * 1024;
constexpr auto kConfigTestWait = std::chrono::seconds(10);

// Drops only trailing newlines, carriage returns and spaces; leading blanks stay.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

common::Result<std::string> RunCommandToEnd(const std::string& what, const std::string& commandLine,
                                            const std::string& folder, std::chrono::milliseconds timeout) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return common::Failure{what + texts::CannotStartNoPipe};
    }
    SpawnStreams streams;
    streams.outputFd = pipeFds[1];
    streams.ownProcessGroup = true;
    auto pid = Spawn(ToPosixArguments(commandLine), folder, streams);
    ::close(pipeFds[1]);
    // The parent's copy of the write end is closed whether or not the start worked, so the read
    // below sees end of file once every holder of the pipe has exited.
    if (!pid) {
        ::close(pipeFds[0]);
        return common::Failure{what + texts::CannotStart + pid.failure().description};
    }
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    // Each pass polls only for the time left before the shared deadline, so a command that keeps
    // writing still stops at the time-out; a poll error other than EINTR leaves the loop without
    // counting as a time-out.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file or a read error ends collecting; success is judged by the exit status below.
        if (n <= 0) {
            break;
        }
        if (output.size() < kMaxOutput) {
            output.append(buffer, std::min(static_cast<std::size_t>(n), kMaxOutput - output.size()));
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    pid_t done = 0;
    // The command may outlive its end of file, so it is checked every 5 ms without blocking until
    // the deadline; a waitpid error other than EINTR leads to the unknown-result failure.
    while (!timedOut) {
        done = ::waitpid(*pid, &status, WNOHANG);
        if (done == *pid || (done < 0 && errno != EINTR)) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            timedOut = true;
            break;
        }
        ::usleep(5000);
    }
    // A negative pid signals the whole process group numbered *pid, so what the command started in
    // that group dies with it.
    if (timedOut) {
        ::kill(-*pid, SIGKILL);
        ReapLater(*pid);
        // Whole seconds: a 10000 ms time-out reads 10, a 1500 ms one reads 1.
        return common::Failure{what + texts::Within + std::to_string(timeout.count() / 1000) +
                               texts::SecondsNotEnded};
    }
    output = Trimmed(std::move(output));
    // Puts the command's words on their own line after the failure text, or adds nothing.
    const std::string words = output.empty() ? "" : "\n" + output;
    if (done == *pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return output;
    }
    if (done == *pid && WIFEXITED(status)) {
        return common::Failure{what + texts::FailedExitCode + std::to_string(WEXITSTATUS(status)) +
                               texts::CloseParenFullStop + words};
    }
    if (done == *pid && WIFSIGNALED(status)) {
        return common::Failure{what + texts::EndedBySignal + std::to_string(WTERMSIG(status)) +
                               texts::SignalEnded + words};
    }
    return common::Failure{what + texts::ResultUnknown + words};
}

WebServerCommands ReadWebServerCommands(const std::string& programFolder) {
    WebServerCommands commands;
    FileMetabase store(FileMetabase::DefaultLocation(programFolder), programFolder);
    if (auto service = store.Bind("IIS://localhost/W3SVC")) {
        if (auto restart = service.value()->Get(kRestartCommandProperty)) {
            commands.restart = std::move(restart).value();
        }
        if (auto configTest = service.value()->Get(kConfigTestCommandProperty)) {
            commands.configTest = std::move(configTest).value();
        }
    }
    // This replaces the restart command even when the store gave one or could not be read; the
    // configuration test has no such override.
    if (auto overridden = common::EnvironmentValue(std::string(kRestartCommandVariable).c_str())) {
        commands.restart = std::move(*overridden);
    }
    return commands;
}

common::Status TestWebServerConfiguration(const std::string& configTest, const std::string& folder) {
    // No configured test counts as a pass.
    if (configTest.empty()) {
        return {};
    }
    auto tested = RunCommandToEnd(texts::ConfigTestOpen + configTest + texts::CloseParen, configTest, folder,
                                  kConfigTestWait);
    if (!tested) {
        return common::Failure{texts::ConfigHasErrors + tested.failure().description};
    }
    return {};
}

common::Result<WebServerCommands> CheckedWebServerCommands(const std::string& programFolder) {
    auto commands = ReadWebServerCommands(programFolder);
    // Checked first, so no configuration test runs when nothing could restart the server.
    if (commands.restart.empty()) {
        return common::Failure{texts::NoRestartCommand};
    }
    if (auto tested = TestWebServerConfiguration(commands.configTest, programFolder); !tested) {
        return tested.failure();
    }
    return commands;
}

}  // namespace platform::posix

namespace platform {

common::Status CheckWebServerRestart(const std::string& programFolder) {
    if (auto commands = posix::CheckedWebServerCommands(programFolder); !commands) {
        return commands.failure();
    }
    return {};
}

}  // namespace platform
