#include "web/BytesToText.h"

#include <iconv.h>

#include <optional>

namespace web {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The walk itself; nothing when the body ends in a lone lead byte and `strict` is set.
std::optional<std::string> Walk(std::string_view bytes, bool strict) {
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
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
                if (cd != reinterpret_cast<iconv_t>(-1)) {
                    iconv_close(cd);
                }
                return std::nullopt;
            }
            text.append(kReplacement);
            break;
        }
        // Each pair is converted on its own, so that a pair the code page does not define costs
        // one substitute and the walk never loses step with the bytes.
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            cd = iconv_open("UTF-8", "CP936");
        }
        char pair[2] = {bytes[i], bytes[i + 1]};
        char out[8];
        char* in = pair;
        std::size_t inLeft = 2;
        char* dst = out;
        std::size_t outLeft = sizeof out;
        // 0x80 and 0xFF lead no pair of the code page (the library reads 0x80 as a character alone).
        if (lead != 0x80 && lead != 0xFF && cd != reinterpret_cast<iconv_t>(-1) &&
            iconv(cd, &in, &inLeft, &dst, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0) {
            text.append(out, sizeof out - outLeft);
        } else {
            if (cd != reinterpret_cast<iconv_t>(-1)) {
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
            }
            text.append(kReplacement);
        }
        i += 2;
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        iconv_close(cd);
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
