#pragma once

#include <string>
#include <string_view>

#include "common/Text.h"

// Letter-case-blind comparisons of request texts against lower-case list entries, without
// allocating (they run per request).
namespace defense {

/// True when `lowerNeedle` (already lower case) occurs in `text`, ASCII letter case ignored.
bool ContainsNoCase(std::string_view text, std::string_view lowerNeedle);

/// True when `text` starts with `lowerPrefix`, ASCII letter case ignored.
bool StartsWithNoCase(std::string_view text, std::string_view lowerPrefix);

bool EqualsNoCase(std::string_view text, std::string_view lower);

/// A request text in lower case, for searching many entries in it: folded once into a buffer on
/// the stack (no allocation); a text longer than the buffer is searched letter case blind in place.
class FoldedText {
public:
    explicit FoldedText(std::string_view text);
    FoldedText(const FoldedText&) = delete;
    FoldedText& operator=(const FoldedText&) = delete;

    /// True when `lowerNeedle` occurs in the text, ASCII letter case ignored.
    bool Contains(std::string_view lowerNeedle) const;

private:
    static constexpr std::size_t kBufferBytes = 8192;
    std::string_view original_;
    std::string_view folded_;  ///< empty when the text did not fit
    char buffer_[kBufferBytes];
};

}  // namespace defense
