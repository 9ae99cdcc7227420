#include "platform/ProfileText.h"

#include <vector>

#include "common/Cp936.h"
#include "common/Text.h"

namespace platform {
namespace {

// One line of the text: where it starts, where its text ends and where the next line starts.
struct Line {
    std::size_t begin;
    std::size_t end;   // before the line break
    std::size_t next;  // after the line break
};

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = pos;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') {
            ++end;
        }
        std::size_t next = end;
        if (next < text.size() && text[next] == '\r') {
            ++next;
        }
        if (next < text.size() && text[next] == '\n') {
            ++next;
        }
        lines.push_back({pos, end, next});
        pos = next;
    }
    return lines;
}

// Without the blanks the Windows functions drop around names and values.
std::string_view Trim(std::string_view s) {
    return common::TrimBlanks(s, " \t\v");
}

struct Char {
    std::size_t length;
    char32_t code;
};

// The character at `pos`. Blanks, line breaks, '=', ';' and '[' never occur inside a character of
// either encoding, but ']' and every ASCII letter do occur as the second byte of a code page 936
// character: so names are walked character by character, never byte by byte.
Char CharAt(std::string_view s, std::size_t pos, TextEncoding encoding) {
    if (encoding == TextEncoding::Cp936) {
        const auto c = common::DecodeCp936Char(s, pos);
        return {c.length, c.code};
    }
    const auto lead = static_cast<unsigned char>(s[pos]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) {
        if (pos + i >= s.size() || (static_cast<unsigned char>(s[pos + i]) & 0xC0) != 0x80) {
            return {i, 0xFFFD};
        }
        code = code << 6 | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    }
    return {length, length == 1 && lead >= 0x80 ? 0xFFFD : code};
}

// Names compare without regard to letter case, as the Windows functions compare them: for every
// cased alphabet the code page holds (Latin, Greek, Cyrillic, full-width Latin).
char32_t FoldCase(char32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
        (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F) ||
        (c >= 0xFF21 && c <= 0xFF3A)) {
        return c + 0x20;
    }
    if (c >= 0x400 && c <= 0x40F) {
        return c + 0x50;
    }
    return c;
}

bool SameName(std::string_view a, std::string_view b, TextEncoding encoding) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const Char x = CharAt(a, i, encoding);
        const Char y = CharAt(b, j, encoding);
        // Bytes that form no character all decode alike; they match only themselves.
        const bool same = x.code == 0xFFFD || y.code == 0xFFFD
                              ? a.substr(i, x.length) == b.substr(j, y.length)
                              : FoldCase(x.code) == FoldCase(y.code);
        if (!same) {
            return false;
        }
        i += x.length;
        j += y.length;
    }
    return i == a.size() && j == b.size();
}

// The section name of a header line, or nothing when the line is no header. A line whose first
// non-blank character is '[' is a header, closed or not: its name runs to the first ']' character
// (never the second byte of a double-byte character) or, without one, to the end of the line;
// blanks around the name are dropped and text after the ']' is ignored.
std::optional<std::string_view> SectionName(std::string_view line, TextEncoding encoding) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') {
        return std::nullopt;
    }
    std::size_t pos = 1;
    while (pos < line.size() && line[pos] != ']') {
        pos += CharAt(line, pos, encoding).length;
    }
    return Trim(line.substr(1, std::min(pos, line.size()) - 1));
}

// An entry of a section: a line that is neither blank nor a comment (';' first) and holds an '='.
// Its key is the text before the first '=', blanks dropped. A line without '=' is no key, as for
// the Windows functions: it is neither read nor rewritten, and new keys go before it like before
// a comment.
struct Entry {
    std::string_view key;  // as spelt in the file, trimmed
    std::string_view value;
};

std::optional<Entry> ParseEntry(std::string_view line) {
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';') {
        return std::nullopt;
    }
    const auto equals = trimmed.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    return Entry{Trim(trimmed.substr(0, equals)), Trim(trimmed.substr(equals + 1))};
}

// Where a key lives in the text, or where its section does.
struct Location {
    std::optional<std::size_t> header;  // line index of the section's header
    std::size_t lastEntry = 0;          // line index of the section's last entry, or its header
    std::optional<std::size_t> keyLine;
    Entry entry;
};

// The first section of that name and, in it, the first key of that name.
Location Find(std::string_view text, const std::vector<Line>& lines, TextEncoding encoding,
              std::string_view section, std::string_view key) {
    Location where;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = text.substr(lines[i].begin, lines[i].end - lines[i].begin);
        if (const auto name = SectionName(line, encoding)) {
            if (where.header) {
                break;
            }
            if (SameName(*name, Trim(section), encoding)) {
                where.header = i;
                where.lastEntry = i;
            }
            continue;
        }
        if (!where.header) {
            continue;
        }
        if (const auto entry = ParseEntry(line)) {
            where.lastEntry = i;
            if (SameName(entry->key, Trim(key), encoding)) {
                where.keyLine = i;
                where.entry = *entry;
                return where;
            }
        }
    }
    return where;
}

}  // namespace

std::optional<std::string> FindProfileValue(std::string_view text, TextEncoding encoding,
                                            std::string_view section, std::string_view key) {
    const auto lines = SplitLines(text);
    const Location where = Find(text, lines, encoding, section, key);
    if (!where.keyLine) {
        return std::nullopt;
    }
    std::string_view value = where.entry.value;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

std::string StoreProfileValue(std::string_view text, TextEncoding encoding, std::string_view section,
                              std::string_view key, std::string_view value) {
    const auto lines = SplitLines(text);
    const Location where = Find(text, lines, encoding, section, key);
    std::string out;
    out.reserve(text.size() + key.size() + value.size() + section.size() + 8);
    if (where.keyLine) {
        // The file's own spelling of the key stays; a last line without a break gets one.
        const Line& line = lines[*where.keyLine];
        const auto keyEnd =
            static_cast<std::size_t>(where.entry.key.data() + where.entry.key.size() - text.data());
        out.append(text.substr(0, keyEnd));
        out += '=';
        out.append(value);
        if (line.next == line.end) {
            out += "\r\n";
        } else {
            out.append(text.substr(line.end));
        }
    } else if (where.header) {
        // After the section's last key line: comments and blank lines that follow it stay below.
        const Line& last = lines[where.lastEntry];
        out.append(text.substr(0, last.next));
        if (last.next == last.end) {
            out += "\r\n";  // that line ended the text without a line break
        }
        out.append(Trim(key));
        out += '=';
        out.append(value);
        out += "\r\n";
        out.append(text.substr(last.next));
    } else {
        out.append(text);
        if (!out.empty() && out.back() != '\n' && out.back() != '\r') {
            out += "\r\n";
        }
        out += '[';
        out.append(Trim(section));
        out += "]\r\n";
        out.append(Trim(key));
        out += '=';
        out.append(value);
        out += "\r\n";
    }
    return out;
}

}  // namespace platform
