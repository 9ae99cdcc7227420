#include "platform/ToolFiles.h"

namespace platform {

std::string ToolFileName(std::string_view windowsName) {
    constexpr std::string_view kExe = ".exe";
    std::string name(windowsName);
    if (name.size() > kExe.size()) {
        std::string tail = name.substr(name.size() - kExe.size());
        for (char& c : tail) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        if (tail == kExe) {
            name.resize(name.size() - kExe.size());
        }
    }
    return name;
}

}  // namespace platform
