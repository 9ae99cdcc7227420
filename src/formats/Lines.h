#pragma once

#include <string_view>

// The published files are lines ending in CR LF (a lone LF is taken too).
namespace formats {

/// The first line of `text` without its line end; `text` keeps what follows it.
inline std::string_view NextLine(std::string_view& text) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return line;
}

}  // namespace formats
