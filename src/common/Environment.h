#pragma once

#include <optional>
#include <string>

namespace common {

/// The value of the environment variable `name`; nothing when it is not set or empty. The platform
/// backend implements it (platform/posix/Environment.cpp).
std::optional<std::string> EnvironmentValue(const char* name);

}  // namespace common
