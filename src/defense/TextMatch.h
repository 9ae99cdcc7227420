#pragma once

#include <string>
#include <string_view>

#include "common/Text.h"

// Letter-case-blind comparisons of request texts against lower-case list entries, without
// allocating (they run per request).
namespace defense {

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
