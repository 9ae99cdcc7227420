#include "web/BytesToText.h"

#include <optional>

#include "common/Cp936.h"

namespace web {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void AppendUtf8(std::string& text, char16_t code) {
    if (code < 0x80) {
        text.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        text.push_back(static_cast<char>(0xC0 | code >> 6));
        text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xE0 | code >> 12));
        text.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The walk itself; nothing when the body ends in a lone lead byte and `strict` is set.
std::optional<std::string> Walk(std::string_view bytes, bool strict) {
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        if (i + 1 == bytes.size()) {
            if (strict) {
                return std::nullopt;
            }
            text.append(kReplacement);
            break;
        }
        // A byte from 0x80 up always takes the next byte with it, so that a pair the code page does
        // not define costs one substitute and the walk never loses step with the bytes (0x80 and
        // 0xFF, which lead no pair, included).
        const common::Cp936Char c = common::DecodeCp936Char(bytes, i);
        if (c.length == 2) {
            AppendUtf8(text, c.code);
        } else {
            text.append(kReplacement);
        }
        i += 2;
    }
    return text;
}

}  // namespace

common::Result<std::string> BytesToText(std::string_view bytes) {
    auto text = Walk(bytes, true);
    if (!text) {
        return common::Failure{"the reply ends in the middle of a double-byte character"};
    }
    return std::move(*text);
}

std::string BytesToTextLenient(std::string_view bytes) {
    return *Walk(bytes, false);
}

}  // namespace web
