#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace common {

/// One character of code page 936 text: its length in bytes and its UTF-16 code unit (every
/// character of the code page lies in the Basic Multilingual Plane).
struct Cp936Char {
    std::size_t length;
    char16_t code;
};

/// The character that starts at `pos` (< bytes.size()). A byte that starts no valid character
/// stands alone as U+FFFD, as in Cp936ToUtf8.
Cp936Char DecodeCp936Char(std::string_view bytes, std::size_t pos);

/// The start of the character that holds the byte at `pos` (<= bytes.size(); the size itself
/// is a start). Trail bytes look like lead bytes, so it decodes forward from the nearest byte
/// below 0x40, which only ever stands alone.
std::size_t Cp936CharStart(std::string_view bytes, std::size_t pos);

/// The characters of a UTF-8 text that code page 936 cannot hold, each once, in the order they
/// first occur, as UTF-8; an invalid UTF-8 byte counts as U+FFFD. Stored in the code page, each
/// of them would become "?".
std::vector<std::string> UnencodableCharacters(std::string_view utf8);

}  // namespace common
