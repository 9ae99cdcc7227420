/*
 * Converts between the program's UTF-8 and the system encodings. Each call opens a fresh
 * TextConverter and throws when the system lacks that pair. Pure ASCII text is copied unchanged in
 * both code page 936 directions, because the code page reads bytes below 0x80 as ASCII. The other
 * helpers work on bytes; they find UTF-8 character starts by skipping continuation bytes
 * (10xxxxxx).
 */
#include "common/Text.h"

#include <algorithm>
#include <stdexcept>

#include "common/TextConverter.h"

namespace common {
namespace {

// One conversion per call: cheap to open, and never shared between threads.
std::string Convert(const char* to, const char* from, std::string_view in, std::string_view replacement,
                    common::TextConverter::Skip skip) {
    common::TextConverter converter(to, from);
    if (!converter.Ready()) {
        // Throwing here keeps a missing encoding from passing for empty input.
        throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
    }
    return converter.ConvertAll(in, replacement, skip);
}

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
    return Convert("UTF-8", "CP936", bytes, "\xEF\xBF\xBD", common::TextConverter::Skip::Byte);
}

std::string Utf8ToCp936(std::string_view text) {
    if (IsAscii(text)) {
        return std::string(text);
    }
    return Convert("CP936", "UTF-8", text, "?", common::TextConverter::Skip::Utf8Sequence);
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    return Convert("UTF-8", bigEndian ? "UTF-16BE" : "UTF-16LE", bytes, "\xEF\xBF\xBD",
                   common::TextConverter::Skip::Utf16Unit);
}

std::string Utf8ToUtf16(std::string_view text, bool bigEndian) {
    // The replacement is U+FFFD already written in the target byte order.
    return Convert(bigEndian ? "UTF-16BE" : "UTF-16LE", "UTF-8", text,
                   bigEndian ? std::string_view("\xFF\xFD", 2) : std::string_view("\xFD\xFF", 2),
                   common::TextConverter::Skip::Utf8Sequence);
}

std::string_view TrimBlanks(std::string_view text, std::string_view blanks) {
    const auto first = text.find_first_not_of(blanks);
    // An empty text, or one made only of blanks, gives an empty view.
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
        // An empty `from` would match at every position without moving on, so the text is copied
        // unchanged instead.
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
        // `seen` counts character starts, and the text before the (count+1)-th start is returned.
        // For example, "aé b" with count 2 stops at the space (index 3) and returns "aé". A text
        // of at most `count` characters comes back whole.
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && seen++ == count) {
            return utf8.substr(0, i);
        }
    }
    return utf8;
}

}  // namespace common
