#include "common/Text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace common {
namespace {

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

// One iconv conversion descriptor per call: cheap to open, and never shared between threads.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
        }
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts all of `in`; each input unit that cannot be converted (a byte, a UTF-8 sequence or
    // a 16-bit unit) is passed over and `replacement` is written in its place.
    std::string Run(std::string_view in, std::string_view replacement, bool utf8Input, std::size_t unit = 1) {
        std::string out;
        out.resize(in.size() * 3 / 2 + 16);
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        std::size_t used = 0;
        while (srcLeft > 0) {
            char* dst = out.data() + used;
            std::size_t dstLeft = out.size() - used;
            const std::size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            used = out.size() - dstLeft;
            if (rc != static_cast<std::size_t>(-1)) {
                break;
            }
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // EILSEQ or EINVAL (a sequence cut at the end): replace one byte and go on.
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            if (out.size() - used < replacement.size()) {
                out.resize(out.size() * 2 + replacement.size());
            }
            out.replace(used, replacement.size(), replacement);
            used += replacement.size();
            const std::size_t skip = utf8Input ? Utf8SequenceLength(src, srcLeft) : std::min(unit, srcLeft);
            src += skip;
            srcLeft -= skip;
        }
        out.resize(used);
        return out;
    }

private:
    iconv_t cd_;
};

bool IsAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string Cp936ToUtf8(std::string_view bytes) {
    if (IsAscii(bytes)) {
        return std::string(bytes);
    }
    return Converter("UTF-8", "CP936").Run(bytes, "\xEF\xBF\xBD", false);
}

std::string Utf8ToCp936(std::string_view text) {
    if (IsAscii(text)) {
        return std::string(text);
    }
    return Converter("CP936", "UTF-8").Run(text, "?", true);
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    return Converter("UTF-8", bigEndian ? "UTF-16BE" : "UTF-16LE").Run(bytes, "\xEF\xBF\xBD", false, 2);
}

std::string Utf8ToUtf16(std::string_view text, bool bigEndian) {
    return Converter(bigEndian ? "UTF-16BE" : "UTF-16LE", "UTF-8")
        .Run(text, bigEndian ? std::string_view("\xFF\xFD", 2) : std::string_view("\xFD\xFF", 2), true);
}

std::string_view TrimBlanks(std::string_view text, std::string_view blanks) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = LowerAscii(c);
    }
    return lower;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const auto hit = text.find(from, pos);
        if (hit == std::string_view::npos || from.empty()) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
}

std::size_t CountCharacters(std::string_view utf8) {
    std::size_t count = 0;
    for (const char c : utf8) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

std::string_view FirstCharacters(std::string_view utf8, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && seen++ == count) {
            return utf8.substr(0, i);
        }
    }
    return utf8;
}

}  // namespace common
