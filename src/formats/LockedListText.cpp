/*
 * Writes and reads a text form of a locked list: Key=value header lines, a blank line, then one
 * tab-separated line per entry holding address, rule, page and seconds left. FormatLockedHeader
 * and AppendLockedEntry build the text piece by piece. ParseLockedList takes the whole text and
 * returns a LockedList, or nothing if any part is malformed.
 */
#include "formats/LockedListText.h"

#include "formats/Lines.h"
#include "formats/PublishedFigures.h"

namespace formats {

std::string FormatLockedHeader(const LockedList& list, std::size_t listed) {
    // Listed is taken from the caller rather than the list, and the final empty line closes the
    // header.
    return "ServerPid=" + std::to_string(list.serverPid) + "\r\nUpdatedAt=" + std::to_string(list.updatedAt) +
           "\r\nListed=" + std::to_string(listed) + "\r\nUnlisted=" + std::to_string(list.unlisted) +
           "\r\n\r\n";
}

void AppendLockedEntry(std::string& text, std::string_view address, std::string_view rule,
                       std::string_view page, std::int64_t secondsLeft) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    text += address;
    text += '\t';
    text += rule;
    text += '\t';
    for (const char c : page) {
        const auto byte = static_cast<unsigned char>(c);
        // Escapes control bytes, space, DEL, non-ASCII bytes and '%' itself, so a tab in the page
        // becomes %09 and cannot split the fields.
        if (byte <= 0x20 || byte >= 0x7f || c == '%') {
            text += '%';
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        } else {
            text += c;
        }
    }
    text += '\t';
    text += std::to_string(secondsLeft);
    text += "\r\n";
}

std::optional<LockedList> ParseLockedList(std::string_view text) {
    LockedList list;
    bool header = true;
    // Bit mask of required keys seen: 1 for ServerPid, 2 for UpdatedAt and 4 for Unlisted. Listed
    // and unknown keys are skipped, and a repeated key overwrites the earlier value.
    unsigned seen = 0;
    while (!text.empty()) {
        const std::string_view line = NextLine(text);
        if (header) {
            if (line.empty()) {
                header = false;
                continue;
            }
            const auto equals = line.find('=');
            // A line with no '=' or with a value that ParseFigure rejects fails the whole parse.
            const auto value =
                equals == std::string_view::npos ? std::nullopt : ParseFigure(line.substr(equals + 1));
            if (!value) {
                return std::nullopt;
            }
            const std::string_view key = line.substr(0, equals);
            if (key == "ServerPid") {
                list.serverPid = *value, seen |= 1;
            } else if (key == "UpdatedAt") {
                list.updatedAt = *value, seen |= 2;
            } else if (key == "Unlisted") {
                list.unlisted = static_cast<std::uint64_t>(*value), seen |= 4;
            }
            continue;
        }
        LockedEntry entry;
        std::string_view rest = line;
        // Each of the three fields ends at a tab, and everything after the third tab goes to
        // ParseFigure, which is the same path the page takes when it is stored still escaped.
        std::string* fields[] = {&entry.address, &entry.rule, &entry.page};
        for (std::string* field : fields) {
            const auto tab = rest.find('\t');
            if (tab == std::string_view::npos) {
                return std::nullopt;
            }
            field->assign(rest.substr(0, tab));
            rest.remove_prefix(tab + 1);
        }
        const auto seconds = ParseFigure(rest);
        if (!seconds || entry.address.empty()) {
            return std::nullopt;
        }
        entry.secondsLeft = *seconds;
        list.entries.push_back(std::move(entry));
    }
    // A missing required key or a missing blank line fails the parse, while a header with no
    // entries is still accepted.
    if (seen != 7 || header) {
        return std::nullopt;
    }
    return list;
}

}  // namespace formats
