#pragma once

#include <string>

namespace common {

// True when something (file or folder, hidden or not) exists at `path` and the path is absolute.
// A relative path counts as missing, as a path without a drive letter does on Windows.
bool FileExists(const std::string& path);

// True when something exists at `path`; a plain file counts too.
bool FolderExists(const std::string& path);

}  // namespace common
