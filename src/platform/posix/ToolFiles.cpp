#include "platform/ToolFiles.h"

#include <optional>

#include "common/Text.h"

namespace platform {
namespace {

// `name` without the extension `ext` (letter case ignored); empty when it does not end in it.
std::optional<std::string> WithoutExtension(std::string_view name, std::string_view ext) {
    if (name.size() <= ext.size()) {
        return std::nullopt;
    }
    if (common::LowerAscii(name.substr(name.size() - ext.size())) != ext) {
        return std::nullopt;
    }
    return std::string(name.substr(0, name.size() - ext.size()));
}

}  // namespace

std::string ToolFileName(std::string_view windowsName) {
    return WithoutExtension(windowsName, ".exe").value_or(std::string(windowsName));
}

std::string LibraryFileName(std::string_view windowsName) {
    if (auto stem = WithoutExtension(windowsName, ".dll")) {
        return *stem + ".so";
    }
    return std::string(windowsName);
}

}  // namespace platform
