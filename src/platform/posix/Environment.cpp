/*
 * Reads an environment variable and treats an empty value like an unset one.
 */
#include "common/Environment.h"

#include <cstdlib>

namespace common {

std::optional<std::string> EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace common
