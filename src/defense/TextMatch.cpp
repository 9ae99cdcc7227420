#include "defense/TextMatch.h"

namespace defense {

std::string LowerAsciiCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = LowerAscii(c);
    }
    return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        if (LowerAscii(text[i]) != lowerPrefix[i]) {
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
        if (LowerAscii(text[i]) == first && StartsWithNoCase(text.substr(i), lowerNeedle)) {
            return true;
        }
    }
    return false;
}

FoldedText::FoldedText(std::string_view text) : original_(text) {
    if (text.size() <= kBufferBytes) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            buffer_[i] = LowerAscii(text[i]);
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

std::string_view TrimSpace(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace defense
