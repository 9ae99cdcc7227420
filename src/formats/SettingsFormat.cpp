#include "formats/SettingsFormat.h"

#include "common/Text.h"

namespace formats {

std::optional<std::uint32_t> ReadNumber(std::string_view text, const NumberKey& key) {
    const std::string_view digits = common::TrimBlanks(text, common::kSpaceOrTab);
    // Ten digits hold every 32-bit number; more cannot be in range and would overflow the sum.
    if (digits.empty() || digits.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value < key.min || value > key.max) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace formats
