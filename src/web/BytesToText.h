#pragma once

#include <string>
#include <string_view>

#include "common/Failure.h"

namespace web {

/// A reply body in code page 936 as text (UTF-8), walked byte by byte: a byte below 0x80 is a
/// character of its own; any other byte is a lead byte that takes the next byte as its trail, and
/// the pair is one character of the code page (U+FFFD when the code page does not define it).
/// Fails when the last byte is a lead byte without its trail. An empty body is the empty text.
common::Result<std::string> BytesToText(std::string_view bytes);

/// The same walk, for a reply that is shown however it ends: a lone lead byte at the end becomes
/// U+FFFD instead of failing.
std::string BytesToTextLenient(std::string_view bytes);

}  // namespace web
