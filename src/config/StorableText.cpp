#include "config/StorableText.h"

#include <cstdio>
#include <unordered_set>

#include "common/Cp936.h"
#include "config/ConfigTexts.h"
#include "platform/Dialogs.h"

namespace config {
namespace {

char32_t CodePoint(std::string_view utf8) {
    const auto lead = static_cast<unsigned char>(utf8[0]);
    char32_t code = utf8.size() == 1 ? lead : lead & (0x3F >> (utf8.size() - 1));
    for (std::size_t i = 1; i < utf8.size(); ++i) {
        code = code << 6 | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    }
    return code;
}

// "“한”(U+D55C)": the code names characters that draw as nothing or as a box.
std::string Describe(const std::string& character) {
    char code[16];
    std::snprintf(code, sizeof code, "(U+%04X)", static_cast<unsigned>(CodePoint(character)));
    return "\xE2\x80\x9C" + character + "\xE2\x80\x9D" + code;
}

}  // namespace

bool ConfirmStorable(platform::Dialogs& dialogs, const std::vector<std::string_view>& texts) {
    std::vector<std::string> characters;
    std::unordered_set<std::string> seen;
    for (const std::string_view text : texts) {
        for (std::string& c : common::UnencodableCharacters(text)) {
            if (seen.insert(c).second) {
                characters.push_back(std::move(c));
            }
        }
    }
    return ConfirmUnstorable(dialogs, characters);
}

bool ConfirmUnstorable(platform::Dialogs& dialogs, const std::vector<std::string>& characters) {
    if (characters.empty()) {
        return true;
    }
    std::string text(texts::UnstorableHeading);
    text += "\r\n";
    for (std::size_t i = 0; i < characters.size() && i < texts::UnstorableListed; ++i) {
        text += (i > 0 ? " " : "") + Describe(characters[i]);
    }
    if (characters.size() > texts::UnstorableListed) {
        text += std::string(texts::UnstorableMoreBefore) + std::to_string(characters.size()) +
                std::string(texts::UnstorableMoreAfter);
    }
    text += "\r\n\r\n";
    text += texts::UnstorableChoice;
    return dialogs.Show(text, platform::MessageIcon::Question, platform::MessageButtons::YesNo,
                        std::string(texts::SavedTitle)) == platform::MessageAnswer::Yes;
}

}  // namespace config
