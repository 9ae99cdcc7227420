#pragma once

#include <string>
#include <string_view>

#include "common/Constants.h"

namespace platform {

// Every file of the system, addressed from the program folder by plain concatenation of the
// folder, the platform's separator and a fixed name. The folder is read once at start-up.
class ProgramPaths {
public:
    explicit ProgramPaths(std::string programFolder) : folder_(std::move(programFolder)) {}

    const std::string& Folder() const { return folder_; }
    std::string Join(std::string_view name) const;

    /// The defense component, named as this platform names a loadable library.
    std::string ComponentPath() const;
    std::string ConfigFile() const { return Join(common::ConfigFileName); }
    std::string LogFolder() const { return Join(common::LogFolderName); }
    std::string LogFile() const;

private:
    std::string folder_;
};

}  // namespace platform
