/*
 * Writes and reads the published figures file as Key=value lines ending in CR LF. FormatFigures
 * and ParseFigures both walk kFields, so both sides use one key list and one order. FormatFigures
 * adds the five Farm lines only when farm is set. ParseFigures needs each table key exactly once,
 * then reads the farm keys from the whole text in a second pass; if that pass fails, farm is left
 * empty and the file still reads.
 */
#include "formats/PublishedFigures.h"

#include <charconv>

#include "formats/Lines.h"

namespace formats {
namespace {

// Ties a key to the Figures member it fills, so one table drives both writing and reading.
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
    if (figures.farm) {
        const auto line = [&text](std::string_view key, std::int64_t value) {
            text += key;
            text += '=';
            text += std::to_string(value);
            text += "\r\n";
        };
        line("FarmConnected", figures.farm->connected ? 1 : 0);
        line("FarmFailOpenSeconds", figures.farm->failOpenSeconds);
        line("FarmDroppedCalls", figures.farm->droppedCalls);
        line("FarmSentCalls", figures.farm->sentCalls);
        line("FarmBatchMicros", figures.farm->batchMicros);
    }
    return text;
}

std::optional<std::int64_t> ParseFigure(std::string_view text) {
    std::int64_t value = 0;
    // At most 18 characters, so the largest accepted number, 999,999,999,999,999,999, stays below
    // the int64 limit of about 9.22e18, and from_chars cannot overflow.
    if (text.empty() || text.size() > 18) {
        return std::nullopt;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so the end check rejects trailing text such as
    // "12x". A negative number does parse, and the sign check then refuses it.
    if (ec != std::errc{} || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

namespace {

// The farm's figures: all five keys with numbers, or none (a server counting alone, or a file of
// an older component).
std::optional<Figures::Farm> ParseFarm(std::string_view text) {
    constexpr std::string_view kKeys[] = {"FarmConnected", "FarmFailOpenSeconds", "FarmDroppedCalls",
                                          "FarmSentCalls", "FarmBatchMicros"};
    std::optional<std::int64_t> values[std::size(kKeys)];
    while (!text.empty()) {
        const std::string_view line = NextLine(text);
        const std::size_t equals = line.find('=');
        // Unknown keys and lines without '=' match nothing. A key seen twice keeps its last value,
        // and if that last value does not parse, the key is left empty.
        for (std::size_t i = 0; equals != std::string_view::npos && i < std::size(kKeys); ++i) {
            if (line.substr(0, equals) == kKeys[i]) {
                values[i] = ParseFigure(line.substr(equals + 1));
            }
        }
    }
    for (const auto& value : values) {
        if (!value) {
            return std::nullopt;
        }
    }
    // FarmConnected must be 0 or 1; any other number drops all the farm figures.
    if (*values[0] > 1) {
        return std::nullopt;
    }
    return Figures::Farm{*values[0] == 1, *values[1], *values[2], *values[3], *values[4]};
}

}  // namespace

std::optional<Figures> ParseFigures(std::string_view text) {
    const std::string_view whole = text;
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
            // A repeated key, or a known key whose value does not parse, rejects the whole file.
            if (!value || (seen & (1u << i)) != 0) {
                return std::nullopt;
            }
            figures.*kFields[i].member = *value;
            seen |= 1u << i;
        }
    }
    // With eight fields, bits 0 to 7 must all be set, which is (1 << 8) - 1 = 255; a missing key
    // fails here.
    if (seen != (1u << std::size(kFields)) - 1) {
        return std::nullopt;
    }
    figures.farm = ParseFarm(whole);
    return figures;
}

}  // namespace formats
