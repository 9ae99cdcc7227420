#pragma once

#include <string>
#include <string_view>

// Text helpers shared by every subsystem. Inside the program text is UTF-8; the system's files
// and the connection listing are in code page 936 and are converted here, at the boundary.
namespace common {

// Code page 936 bytes to UTF-8. A byte sequence that is not valid in the code page becomes
// U+FFFD per offending byte, so nothing is skipped silently and the result is always valid UTF-8.
std::string Cp936ToUtf8(std::string_view bytes);

// UTF-8 to code page 936. A character the code page cannot hold becomes "?", as the Windows
// conversion does with its default character; invalid UTF-8 bytes become "?" too.
std::string Utf8ToCp936(std::string_view text);

// UTF-16 bytes (without a byte-order mark) to UTF-8 and back. Units that do not form a character
// (a lone surrogate, an odd last byte) become U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian);
std::string Utf8ToUtf16(std::string_view text, bool bigEndian);

// Leading and trailing blanks removed: by default U+0020 only, as the Basic Trim function does;
// else every character of `blanks` (ASCII controls and spaces, which never occur inside a
// character of UTF-8 or code page 936, so no character is ever cut).
std::string_view TrimBlanks(std::string_view text, std::string_view blanks = " ");

// Spaces and tabs, the blanks most formats allow around a name or a value.
inline constexpr std::string_view kSpaceOrTab = " \t";

// An ASCII letter in lower case; every other byte unchanged, whatever the locale. Byte by byte:
// right for UTF-8 and ASCII texts, not for code page 936 text, whose second bytes may be letters.
constexpr char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True for the ASCII control characters (below U+0020, and DEL).
constexpr bool IsAsciiControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// The text with its ASCII letters in lower case.
std::string LowerAscii(std::string_view text);

// True when the texts are equal but for the letter case of ASCII letters.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The value of a hexadecimal digit (either letter case); -1 for any other character.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = LowerAscii(c);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// Every occurrence of `from` (non-empty) replaced by `to`, scanning left to right.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// Number of characters (code points) of a UTF-8 text.
std::size_t CountCharacters(std::string_view utf8);

// The first `count` characters of a UTF-8 text, never cut inside one.
std::string_view FirstCharacters(std::string_view utf8, std::size_t count);

}  // namespace common
