#include "formats/PublishedFigures.h"

#include <charconv>

#include "formats/Lines.h"

namespace formats {
namespace {

struct Field {
    std::string_view key;
    std::int64_t Figures::*member;
};

// Every figure once, in the order the file holds them.
constexpr Field kFields[] = {
    {"ServerPid", &Figures::serverPid},
    {"UpdatedAt", &Figures::updatedAt},
    {"CurrentConnections", &Figures::currentConnections},
    {"MaximumConnections", &Figures::maximumConnections},
    {"BytesSent", &Figures::bytesSent},
    {"LockedAddresses", &Figures::lockedAddresses},
    {"RefusedRequests", &Figures::refusedRequests},
    {"DroppedRecords", &Figures::droppedRecords},
};
static_assert(std::size(kFields) <= 32, "the parser keeps one bit per field");

}  // namespace

std::string FormatFigures(const Figures& figures) {
    std::string text;
    for (const Field& field : kFields) {
        text += field.key;
        text += '=';
        text += std::to_string(figures.*field.member);
        text += "\r\n";
    }
    return text;
}

std::optional<std::int64_t> ParseFigure(std::string_view text) {
    std::int64_t value = 0;
    if (text.empty() || text.size() > 18) {
        return std::nullopt;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

std::optional<Figures> ParseFigures(std::string_view text) {
    Figures figures;
    std::uint32_t seen = 0;
    while (!text.empty()) {
        const std::string_view line = NextLine(text);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        for (std::size_t i = 0; i < std::size(kFields); ++i) {
            if (line.substr(0, equals) != kFields[i].key) {
                continue;
            }
            const auto value = ParseFigure(line.substr(equals + 1));
            if (!value || (seen & (1u << i)) != 0) {
                return std::nullopt;
            }
            figures.*kFields[i].member = *value;
            seen |= 1u << i;
        }
    }
    if (seen != (1u << std::size(kFields)) - 1) {
        return std::nullopt;
    }
    return figures;
}

}  // namespace formats
