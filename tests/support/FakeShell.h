#pragma once

#include <string>
#include <vector>

#include "platform/Shell.h"

namespace testing_support {

/// A shell that records what the program asks of it. Folders and files are real (the tests give it
/// a temporary program folder); processes are only recorded unless `startFailure` is set.
class FakeShell : public platform::Shell {
public:
    explicit FakeShell(std::string programFolder) : programFolder_(std::move(programFolder)) {}

    std::string ArgumentText() const override { return arguments; }
    std::string ProgramFolder() const override { return programFolder_; }
    bool AnotherInstanceRunning() override { return anotherInstance; }
    common::Status StartProcess(const std::string& commandLine, platform::WindowStyle style) override;
    void Pause(int milliseconds) override { pauses.push_back(milliseconds); }
    void Yield() override { ++yields; }
    common::Status MakeFolder(const std::string& path) override;
    common::Status DeleteFile(const std::string& path) override;
    void OpenAddress(const std::string& address) override { openedAddresses.push_back(address); }

    struct Started {
        std::string commandLine;
        platform::WindowStyle style;
    };

    std::string arguments;
    bool anotherInstance = false;
    std::string startFailure;  // when set, every StartProcess fails with this description
    std::vector<Started> started;
    std::vector<int> pauses;
    int yields = 0;
    std::vector<std::string> openedAddresses;

private:
    std::string programFolder_;
};

}  // namespace testing_support
