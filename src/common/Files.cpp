/*
 * Existence tests that look at a link itself, so a dangling symbolic link still exists; a failed
 * lookup counts as missing.
 */
#include "common/Files.h"

#include <filesystem>
#include <system_error>

namespace common {

bool FileExists(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p(path);
    return p.is_absolute() && std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

bool FolderExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace common
