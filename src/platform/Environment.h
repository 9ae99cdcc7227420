#pragma once

#include <optional>
#include <string>

namespace platform {

/// The value of the environment variable `name`; nothing when it is not set or empty.
std::optional<std::string> EnvironmentValue(const char* name);

}  // namespace platform
