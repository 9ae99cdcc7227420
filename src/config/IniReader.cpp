#include "config/IniReader.h"

#include <algorithm>

#include "common/Text.h"
#include "config/ConfigTexts.h"
#include "platform/PrivateProfile.h"

namespace config {
common::Status IniReader::CheckFile() const {
    const common::Status status = platform::CheckProfileFile(path_);
    if (status) {
        return status;
    }
    return common::Failure{std::string(texts::ConfigUnusable) + "\r\n" + path_ + "\r\n" +
                           std::string(texts::SaveFailedReason) + status.failure().description};
}

std::string IniReader::GetIniValue(std::string_view section, std::string_view key) const {
    if (common::TrimBlanks(key).empty()) {
        return {};
    }
    // Values are read whole: a cut list saved back by its page would lose its tail.
    std::string bytes =
        platform::ReadProfileString(std::string(section), std::string(key), {}, platform::kWholeValue, path_);
    std::erase(bytes, '\0');
    return common::Cp936ToUtf8(bytes);
}

bool IniReader::SetIniValue(std::string_view section, std::string_view key, std::string_view value) const {
    return StoreIniValue(section, key, value).ok();
}

common::Status IniReader::StoreIniValue(std::string_view section, std::string_view key,
                                        std::string_view value) const {
    // Blank names and line breaks in the value are refused or dropped by the profile writer itself.
    return platform::StoreProfileString(common::Utf8ToCp936(section), common::Utf8ToCp936(key),
                                        common::Utf8ToCp936(value), path_);
}

}  // namespace config
