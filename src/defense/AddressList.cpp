#include "defense/AddressList.h"

#include <cstring>

#include <algorithm>
#include <cstdint>

#include "defense/TextMatch.h"

namespace defense {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number of at most `maxDigits` digits, no sign; nullopt for anything else.
std::optional<std::uint32_t> ParseDecimal(std::string_view text, std::size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

std::optional<std::array<std::uint8_t, 4>> ParseV4(std::string_view text) {
    std::array<std::uint8_t, 4> out{};
    for (int i = 0; i < 4; ++i) {
        const auto dot = text.find('.');
        if ((i < 3) == (dot == std::string_view::npos)) {
            return std::nullopt;
        }
        const auto part = ParseDecimal(text.substr(0, dot), 3);
        if (!part || *part > 255) {
            return std::nullopt;
        }
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(*part);
        text = i < 3 ? text.substr(dot + 1) : std::string_view{};
    }
    return out;
}

std::optional<ClientAddress> ParseV6(std::string_view text) {
    std::array<std::uint16_t, 8> groups{};
    int count = 0;
    int gap = -1;  // index of the "::" within groups
    std::size_t pos = 0;
    if (text.starts_with("::")) {
        gap = 0;
        pos = 2;
        if (text.size() == 2) {
            return ClientAddress{};
        }
    } else if (text.starts_with(":")) {
        return std::nullopt;
    }
    while (pos < text.size()) {
        if (count >= 8) {
            return std::nullopt;
        }
        const auto end = std::min(text.find(':', pos), text.size());
        const auto part = text.substr(pos, end - pos);
        if (part.find('.') != std::string_view::npos) {
            // An IPv4 tail takes the last two groups.
            const auto v4 = ParseV4(part);
            if (!v4 || end != text.size() || count > 6) {
                return std::nullopt;
            }
            groups[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
            groups[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
            pos = end;
            break;
        }
        if (part.empty() || part.size() > 4) {
            return std::nullopt;
        }
        std::uint16_t value = 0;
        for (char c : part) {
            const int h = common::HexDigitValue(c);
            if (h < 0) {
                return std::nullopt;
            }
            value = static_cast<std::uint16_t>(value << 4 | h);
        }
        groups[static_cast<std::size_t>(count++)] = value;
        if (end == text.size()) {
            pos = end;
            break;
        }
        pos = end + 1;
        if (pos < text.size() && text[pos] == ':') {
            if (gap >= 0) {
                return std::nullopt;
            }
            gap = count;
            ++pos;
            if (pos == text.size()) {
                break;
            }
        } else if (pos == text.size()) {
            return std::nullopt;  // a single trailing colon
        }
    }
    if ((gap < 0 && count != 8) || (gap >= 0 && count > 7)) {
        return std::nullopt;
    }
    ClientAddress a;
    const int tail = gap < 0 ? 0 : count - gap;
    for (int i = 0; i < count; ++i) {
        const int slot = (gap >= 0 && i >= gap) ? 8 - tail + (i - gap) : i;
        a.bytes[static_cast<std::size_t>(slot * 2)] =
            static_cast<std::uint8_t>(groups[static_cast<std::size_t>(i)] >> 8);
        a.bytes[static_cast<std::size_t>(slot * 2 + 1)] =
            static_cast<std::uint8_t>(groups[static_cast<std::size_t>(i)]);
    }
    return a;
}

// The first address with `bits` leading bits of `a` and the rest 0, and the last with the rest 1.
AddressList::Range Block(const ClientAddress& a, unsigned bits) {
    AddressList::Range r{a, a};
    for (unsigned i = 0; i < 128; ++i) {
        if (i < bits) {
            continue;
        }
        const auto byte = i / 8;
        const auto mask = static_cast<std::uint8_t>(0x80u >> (i % 8));
        r.first.bytes[byte] = static_cast<std::uint8_t>(r.first.bytes[byte] & ~mask);
        r.last.bytes[byte] = static_cast<std::uint8_t>(r.last.bytes[byte] | mask);
    }
    return r;
}

bool Less(const ClientAddress& a, const ClientAddress& b) {
    return a.bytes < b.bytes;
}

// "a.b.c.*" or "a.b.*.*": the leading fixed parts, then only stars.
std::optional<AddressList::Range> ParseWildcard(std::string_view text) {
    std::array<std::uint8_t, 4> low{};
    std::array<std::uint8_t, 4> high{};
    bool star = false;
    for (int i = 0; i < 4; ++i) {
        const auto dot = text.find('.');
        if ((i < 3) == (dot == std::string_view::npos)) {
            return std::nullopt;
        }
        const auto part = text.substr(0, dot);
        const auto idx = static_cast<std::size_t>(i);
        if (part == "*") {
            star = true;
            low[idx] = 0;
            high[idx] = 255;
        } else {
            const auto value = ParseDecimal(part, 3);
            if (star || !value || *value > 255) {
                return std::nullopt;
            }
            low[idx] = high[idx] = static_cast<std::uint8_t>(*value);
        }
        text = i < 3 ? text.substr(dot + 1) : std::string_view{};
    }
    // "*.*.*.*" would refuse or admit the whole world by one typo: the first part must be fixed.
    if (!star || low[0] != high[0]) {
        return std::nullopt;
    }
    return AddressList::Range{MappedV4(low), MappedV4(high)};
}

}  // namespace

std::optional<ClientAddress> ParseAddress(std::string_view text) {
    text = common::TrimBlanks(text, common::kSpaceOrTab);
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    if (text.find(':') != std::string_view::npos) {
        const auto zone = text.find('%');
        if (zone != std::string_view::npos) {
            text = text.substr(0, zone);
        }
        return ParseV6(text);
    }
    const auto v4 = ParseV4(text);
    if (!v4) {
        return std::nullopt;
    }
    return MappedV4(*v4);
}

bool AddressList::Add(std::string_view entry) {
    entry = common::TrimBlanks(entry, common::kSpaceOrTab);
    if (entry.empty() || entry.size() > 100) {
        return false;
    }
    if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
        const auto base = ParseAddress(entry.substr(0, slash));
        const auto bits = ParseDecimal(common::TrimBlanks(entry.substr(slash + 1), common::kSpaceOrTab), 3);
        if (!base || !bits) {
            return false;
        }
        const bool v4 = entry.substr(0, slash).find(':') == std::string_view::npos;
        const unsigned total = v4 ? *bits + 96 : *bits;
        if ((v4 && *bits > 32) || total > 128 || *bits == 0) {
            return false;  // "/0" would cover every address by a typo
        }
        ranges_.push_back(Block(*base, total));
        return true;
    }
    if (const auto dash = entry.find('-'); dash != std::string_view::npos) {
        const auto left = common::TrimBlanks(entry.substr(0, dash), common::kSpaceOrTab);
        const auto right = common::TrimBlanks(entry.substr(dash + 1), common::kSpaceOrTab);
        const auto first = ParseAddress(left);
        auto last = ParseAddress(right);
        if (first && !last && IsV4Mapped(*first)) {
            // "a.b.c.10-20": the last part only.
            const auto tail = ParseDecimal(right, 3);
            if (tail && *tail <= 255) {
                last = *first;
                last->bytes[15] = static_cast<std::uint8_t>(*tail);
            }
        }
        if (!first || !last || Less(*last, *first) || IsV4Mapped(*first) != IsV4Mapped(*last)) {
            return false;
        }
        ranges_.push_back({*first, *last});
        return true;
    }
    if (entry.find('*') != std::string_view::npos) {
        const auto range = ParseWildcard(entry);
        if (!range) {
            return false;
        }
        ranges_.push_back(*range);
        return true;
    }
    const auto address = ParseAddress(entry);
    if (!address) {
        return false;
    }
    ranges_.push_back({*address, *address});
    return true;
}

void AddressList::Compile() {
    std::sort(ranges_.begin(), ranges_.end(),
              [](const Range& a, const Range& b) { return Less(a.first, b.first); });
    std::vector<Range> merged;
    merged.reserve(ranges_.size());
    for (const Range& r : ranges_) {
        if (!merged.empty()) {
            Range& back = merged.back();
            // Overlapping or touching (back.last + 1 == r.first) ranges become one.
            ClientAddress next = back.last;
            bool wrapped = true;
            for (int i = 15; i >= 0 && wrapped; --i) {
                auto& b = next.bytes[static_cast<std::size_t>(i)];
                b = static_cast<std::uint8_t>(b + 1);
                wrapped = b == 0;
            }
            if (wrapped || !Less(next, r.first)) {
                if (Less(back.last, r.last)) {
                    back.last = r.last;
                }
                continue;
            }
        }
        merged.push_back(r);
    }
    ranges_ = std::move(merged);
    ranges_.shrink_to_fit();
}

bool AddressList::Search(const ClientAddress& address) const {
    // The last range that starts at or before the address is the only one that can hold it.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                               [](const ClientAddress& a, const Range& r) { return Less(a, r.first); });
    if (it == ranges_.begin()) {
        return false;
    }
    --it;
    return !Less(it->last, address);
}

}  // namespace defense
