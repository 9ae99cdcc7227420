#pragma once

#include <string_view>

#include "common/Failure.h"

namespace platform::posix {

/// Whether only the administrator can change what `path` names: every folder from `/` down to it,
/// and the file itself when it exists, must belong to root (or to the running user when that is
/// not root) and must not be writable by its group or by others. A sticky folder such as /tmp is
/// refused too: others may still put files into it. A link is followed, so the path it leads to is
/// checked as well as the folder the link lies in. A missing part ends the check there, since only
/// the owner of the folder checked last can create it. The failure names the folder or file at
/// fault and why, in Chinese.
///
/// Apache runs as root what the registration names, so a module, settings file or include that a
/// user may swap would run that user's code as root.
common::Status CheckOnlyAdministratorCanChange(std::string_view path);

}  // namespace platform::posix
