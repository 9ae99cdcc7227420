#include "defense/TextMatch.h"

namespace defense {

bool StartsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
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

bool EqualsNoCase(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && StartsWithNoCase(text, lower);
}

bool ContainsNoCase(std::string_view text, std::string_view lowerNeedle) {
    if (lowerNeedle.empty()) {
        return true;
    }
    if (text.size() < lowerNeedle.size()) {
        return false;
    }
    const char first = lowerNeedle.front();
    const std::size_t last = text.size() - lowerNeedle.size();
    for (std::size_t i = 0; i <= last; ++i) {
        if (common::LowerAscii(text[i]) == first && StartsWithNoCase(text.substr(i), lowerNeedle)) {
            return true;
        }
    }
    return false;
}

FoldedText::FoldedText(std::string_view text) : original_(text) {
    if (text.size() <= kBufferBytes) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            buffer_[i] = common::LowerAscii(text[i]);
        }
        folded_ = std::string_view(buffer_, text.size());
    }
}

bool FoldedText::Contains(std::string_view lowerNeedle) const {
    if (folded_.size() == original_.size()) {
        return folded_.find(lowerNeedle) != std::string_view::npos;
    }
    return ContainsNoCase(original_, lowerNeedle);
}

}  // namespace defense
