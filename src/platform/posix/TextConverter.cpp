#include "common/TextConverter.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace common {
namespace {

const auto kNoDescriptor = reinterpret_cast<iconv_t>(-1);

// Length of the UTF-8 sequence at `p` (at least 1, at most `left`), so that one character that the
// target cannot hold costs one replacement, not one per byte.
std::size_t Utf8SequenceLength(const char* p, std::size_t left) {
    const auto lead = static_cast<unsigned char>(*p);
    std::size_t length = 1;
    if (lead >= 0xF0) {
        length = 4;
    } else if (lead >= 0xE0) {
        length = 3;
    } else if (lead >= 0xC0) {
        length = 2;
    }
    std::size_t n = 1;
    while (n < length && n < left && (static_cast<unsigned char>(p[n]) & 0xC0) == 0x80) {
        ++n;
    }
    return n;
}

}  // namespace

TextConverter::TextConverter(const char* to, const char* from) : descriptor_(iconv_open(to, from)) {}

TextConverter::~TextConverter() {
    if (Ready()) {
        iconv_close(static_cast<iconv_t>(descriptor_));
    }
}

bool TextConverter::Ready() const {
    return static_cast<iconv_t>(descriptor_) != kNoDescriptor;
}

std::string TextConverter::ConvertAll(std::string_view in, std::string_view replacement, Skip skip) {
    if (!Ready()) {
        return {};
    }
    const auto cd = static_cast<iconv_t>(descriptor_);
    std::string out;
    out.resize(in.size() * 3 / 2 + 16);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    std::size_t used = 0;
    while (srcLeft > 0) {
        char* dst = out.data() + used;
        std::size_t dstLeft = out.size() - used;
        const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        used = out.size() - dstLeft;
        if (rc != static_cast<std::size_t>(-1)) {
            break;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ or EINVAL (a sequence cut at the end): replace one piece and go on.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (out.size() - used < replacement.size()) {
            out.resize(out.size() * 2 + replacement.size());
        }
        out.replace(used, replacement.size(), replacement);
        used += replacement.size();
        const std::size_t passed = skip == Skip::Utf8Sequence ? Utf8SequenceLength(src, srcLeft)
                                   : skip == Skip::Utf16Unit  ? std::min<std::size_t>(2, srcLeft)
                                                              : 1;
        src += passed;
        srcLeft -= passed;
    }
    out.resize(used);
    return out;
}

std::optional<std::string> TextConverter::ConvertExactly(std::string_view in) {
    if (!Ready()) {
        return std::nullopt;
    }
    const auto cd = static_cast<iconv_t>(descriptor_);
    std::string out(in.size() * 4 + 8, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1) || srcLeft != 0) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        return std::nullopt;
    }
    out.resize(out.size() - dstLeft);
    return out;
}

}  // namespace common
