#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/Yield.h"
#include "platform/Shell.h"

namespace platform::posix {

/// The shell services on a POSIX system.
class PosixShell : public Shell {
public:
    /// `arguments` are the program's arguments after its name; `programFolder` the folder of the
    /// running program; `yield` lets the window system run its pending events (no-op if empty).
    PosixShell(std::vector<std::string> arguments, std::string programFolder, common::Yield yield);
    ~PosixShell() override;

    std::string ArgumentText() const override;
    std::string ProgramFolder() const override { return programFolder_; }
    bool AnotherInstanceRunning() override;
    common::Status StartProcess(const std::string& commandLine, WindowStyle style) override;
    void Pause(int milliseconds) override;
    void Yield() override;
    common::Status MakeFolder(const std::string& path) override;
    common::Status DeleteFile(const std::string& path) override;
    void OpenAddress(const std::string& address) override;

    /// The folder of the running executable (from /proc/self/exe).
    static std::string ExecutableFolder();

private:
    std::vector<std::string> arguments_;
    std::string programFolder_;
    common::Yield yield_;
    int lockFd_ = -1;
    bool instanceChecked_ = false;
    bool anotherRunning_ = false;
};

}  // namespace platform::posix
