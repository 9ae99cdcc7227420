#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// List text: the text of a multi-line box, one entry per line, CR LF between lines. The routines
// work on UTF-8 and on code page 936 bytes alike: they only look at blanks, tabs, CR and LF.
namespace config {

/// The text without its outer blanks, line breaks and tabs: blanks at both ends first, then at the
/// start the CR LF pairs, lone CRs, lone LFs and tabs, then the same at the end, each step once.
std::string_view TrimListText(std::string_view text);

/// The number of lines of the trimmed text that are not empty or made of blanks only.
std::size_t CountListEntries(std::string_view text);

/// A stored list (entries joined by commas) as list text: every comma becomes a line break.
std::string StoredToListText(std::string_view stored);

/// List text as a stored list: trimmed, then every CR LF becomes a comma.
std::string ListTextToStored(std::string_view text);

/// True when the line holds more than blanks; such a line is an entry of the list.
bool IsListEntry(std::string_view line);

}  // namespace config
