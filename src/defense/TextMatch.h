#pragma once

#include <string>
#include <string_view>

#include "common/Text.h"

// Scans of request texts, and letter-case-blind comparisons of them against lower-case list
// entries, without allocating (they run per request).
namespace defense {

/// True when `path` holds no escape ('%'), no doubled slash and no segment that starts with a dot:
/// a path the server maps as it stands, as nearly all are.
bool IsPlainPath(std::string_view path);

/// True when `lowerNeedle` (already lower case) occurs in `text`, ASCII letter case ignored.
bool ContainsNoCase(std::string_view text, std::string_view lowerNeedle);

/// True when `text` starts with `lowerPrefix`, ASCII letter case ignored. Inline: it runs many
/// times per request.
inline bool StartsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        if (common::LowerAscii(text[i]) != lowerPrefix[i]) {
            return false;
        }
    }
    return true;
}

inline bool EqualsNoCase(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && StartsWithNoCase(text, lower);
}

}  // namespace defense
