#include "support/FakeShell.h"

#include <filesystem>

namespace testing_support {

common::Status FakeShell::StartProcess(const std::string& commandLine, platform::WindowStyle style) {
    if (!startFailure.empty()) {
        return common::Failure{startFailure};
    }
    started.push_back({commandLine, style});
    return {};
}

common::Status FakeShell::MakeFolder(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::create_directory(path, ec)) {
        return common::Failure{ec ? ec.message() : "exists"};
    }
    return {};
}

common::Status FakeShell::DeleteFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::remove(path, ec)) {
        return common::Failure{ec ? ec.message() : "not found"};
    }
    return {};
}

}  // namespace testing_support
