/*
 * Builds the paths of the program's files by appending a separator and a fixed name to the program
 * folder. Join adds the separator only when the folder does not already end in one.
 */
#include "platform/ProgramPaths.h"

#include <filesystem>

#include "platform/ToolFiles.h"

namespace platform {
namespace {
constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
}

std::string ProgramPaths::Join(std::string_view name) const {
    std::string path = folder_;
    // A root folder ("/" or "C:\") already ends in the separator.
    if (path.empty() || path.back() != kSeparator) {
        path += kSeparator;
    }
    path += name;
    return path;
}

std::string ProgramPaths::LogFile() const {
    std::string path = LogFolder();
    path += kSeparator;
    path += common::LogFileName;
    return path;
}

std::string ProgramPaths::ComponentPath() const {
    return Join(LibraryFileName(common::ComponentFileName));
}

}  // namespace platform
