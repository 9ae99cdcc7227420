#include "web/TextBetween.h"

namespace web {

std::string TextBetween(std::string_view text, std::string_view startMark, std::string_view endMark) {
    if (text.empty() || startMark.empty() || endMark.empty()) {
        return {};
    }
    const auto start = text.find(startMark);
    const auto end = text.find(endMark);
    if (start == std::string_view::npos || end == std::string_view::npos) {
        return {};
    }
    const auto first = start + startMark.size();
    if (first >= end) {
        return {};
    }
    return std::string(text.substr(first, end - first));
}

}  // namespace web
