#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

/// A real child process for end-to-end tests: its output (stdout and stderr) is collected, and it
/// is killed when the object goes, so a hanging program never hangs the test run.
class ChildProcess {
public:
    /// Starts `args` with this process's environment changed by `env`: a "NAME=value" entry sets
    /// the variable, a bare "NAME" removes it.
    ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// Waits up to `timeoutMs` for the exit; the exit code, or -1 when it is still running.
    int Wait(int timeoutMs);
    pid_t Pid() const { return pid_; }
    /// Everything the child printed so far.
    const std::string& Output();

private:
    void Drain(int timeoutMs);

    pid_t pid_ = -1;
    int fd_ = -1;
    int exitCode_ = -1;
    bool exited_ = false;
    std::string output_;
};

}  // namespace testing_support
