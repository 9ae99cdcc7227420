#pragma once

#include <string>
#include <string_view>

#include "common/Failure.h"

// Whole-file writes of the system's files (configuration, log). A failure's description is the
// system's reason, in words an administrator can act on.
namespace platform {

/// Replaces the file's contents through a temporary file beside it that is renamed over it, so a
/// crash or a full disk never leaves half a file. A missing file is created; an existing one keeps
/// its permission bits (and its owner, where the system allows), and a file nobody may write stays
/// unwritten, also for the superuser. `ending` is written after `contents`, so a caller need not
/// copy a large text to end it.
common::Status ReplaceFileContents(const std::string& path, std::string_view contents,
                                   std::string_view ending = {});

/// Appends to the end of the file, creating it when missing.
common::Status AppendFileContents(const std::string& path, std::string_view contents,
                                  std::string_view ending = {});

/// The description of a system error number.
std::string DescribeSystemError(int errorNumber);

}  // namespace platform
