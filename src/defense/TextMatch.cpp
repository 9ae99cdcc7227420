#include "defense/TextMatch.h"

#include <cstring>

namespace defense {

bool ContainsNoCase(std::string_view text, std::string_view lowerNeedle) {
    if (lowerNeedle.empty()) {
        return true;
    }
    if (text.size() < lowerNeedle.size()) {
        return false;
    }
    // The candidates for the first letter are found with memchr in either case: a long user
    // agent is skipped over at the library's speed instead of folded byte by byte.
    const char lower = lowerNeedle.front();
    const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : lower;
    const std::size_t last = text.size() - lowerNeedle.size();
    const char* const start = text.data();
    std::size_t at = 0;
    while (at <= last) {
        const std::size_t span = last - at + 1;
        const auto* low = static_cast<const char*>(std::memchr(start + at, lower, span));
        const auto* up =
            upper != lower ? static_cast<const char*>(std::memchr(start + at, upper, span)) : nullptr;
        const char* hit = low == nullptr ? up : (up == nullptr || low < up ? low : up);
        if (hit == nullptr) {
            return false;
        }
        const auto pos = static_cast<std::size_t>(hit - start);
        if (StartsWithNoCase(text.substr(pos + 1), lowerNeedle.substr(1))) {
            return true;
        }
        at = pos + 1;
    }
    return false;
}

}  // namespace defense
