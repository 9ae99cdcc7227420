#pragma once

#include <string>
#include <string_view>

#include "common/Failure.h"

// Whole-file writes of the system's files (configuration, log). A failure's description is the
// system's reason, in words an administrator can act on.
namespace platform {

/// Replaces the file's contents through a temporary file beside it that is renamed over it, so a
/// crash or a full disk never leaves half a file. A missing file is created; an existing one keeps
/// its permission bits, and a file nobody may write stays unwritten, also for the superuser.
common::Status ReplaceFileContents(const std::string& path, std::string_view contents);

/// Appends to the end of the file, creating it when missing.
common::Status AppendFileContents(const std::string& path, std::string_view contents);

/// The description of a system error number.
std::string DescribeSystemError(int errorNumber);

}  // namespace platform
