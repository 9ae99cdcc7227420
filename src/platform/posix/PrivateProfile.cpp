#include "platform/PrivateProfile.h"

#include "common/Cp936.h"
#include "platform/FileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {
namespace {

// One line of the file: where it starts, where its text ends and where the next line starts.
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

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// The section name of a header line "[name]", or nothing when the line is no header.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') {
        return std::nullopt;
    }
    const auto close = line.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return Trim(line.substr(1, close - 1));
}

// A key line "key=value" split in its trimmed key and value.
struct KeyLine {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyLine> ParseKeyLine(std::string_view line) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    const auto key = Trim(line.substr(0, equals));
    if (key.empty() || key.front() == ';') {
        return std::nullopt;
    }
    return KeyLine{key, Trim(line.substr(equals + 1))};
}

// Where a key lives in the file, or where its section does.
struct Location {
    bool sectionFound = false;
    std::size_t lastLineOfSection = 0;  // index of the section's last non-blank line
    std::optional<std::size_t> keyLine;
    std::string_view value;
};

// The first section of that name and, in it, the first key of that name, as the Windows
// functions find them.
Location Find(std::string_view text, const std::vector<Line>& lines, std::string_view section,
              std::string_view key) {
    Location where;
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = text.substr(lines[i].begin, lines[i].end - lines[i].begin);
        if (const auto name = SectionName(line)) {
            if (where.sectionFound) {
                break;
            }
            inSection = EqualsNoCase(*name, Trim(section));
            if (inSection) {
                where.sectionFound = true;
                where.lastLineOfSection = i;
            }
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (!Trim(line).empty()) {
            where.lastLineOfSection = i;
        }
        if (const auto parsed = ParseKeyLine(line); parsed && EqualsNoCase(parsed->key, Trim(key))) {
            where.keyLine = i;
            where.value = parsed->value;
            return where;
        }
    }
    return where;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string data;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

}  // namespace

std::string ReadProfileString(const std::string& section, const std::string& key,
                              const std::string& defaultValue, std::size_t bufferSize,
                              const std::string& path) {
    const auto limit = [bufferSize](std::string_view text) {
        const std::size_t room = bufferSize > 0 ? bufferSize - 1 : 0;
        if (text.size() <= room) {
            return std::string(text);
        }
        // A cut inside a double-byte character would garble it: end before the character instead.
        return std::string(text.substr(0, common::Cp936CharStart(text, room)));
    };
    const auto text = ReadWholeFile(path);
    if (!text) {
        return limit(defaultValue);
    }
    const auto lines = SplitLines(*text);
    const Location where = Find(*text, lines, section, key);
    if (!where.keyLine) {
        return limit(defaultValue);
    }
    std::string_view value = where.value;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return limit(value);
}

bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& path) {
    return StoreProfileString(section, key, value, path).ok();
}

common::Status StoreProfileString(const std::string& section, const std::string& key,
                                  const std::string& value, const std::string& path) {
    const std::string_view sectionName = Trim(section);
    const std::string_view keyName = Trim(key);
    if (sectionName.empty() || keyName.empty()) {
        return common::Failure{"节名或键名为空。"};
    }
    std::string keyLine = std::string(keyName) + "=" + value;
    // A line break inside the value would split the line and could forge another key or section.
    std::erase_if(keyLine, [](char c) { return c == '\r' || c == '\n'; });

    std::string text;
    if (::access(path.c_str(), F_OK) == 0) {
        auto existing = ReadWholeFile(path);
        if (!existing) {
            // Never replace a file we could not read: its contents would be lost.
            return common::Failure{DescribeSystemError(errno)};
        }
        text = std::move(*existing);
    }
    const auto lines = SplitLines(text);
    const Location where = Find(text, lines, sectionName, keyName);

    std::string out;
    out.reserve(text.size() + keyLine.size() + sectionName.size() + 8);
    if (where.keyLine) {
        const Line& line = lines[*where.keyLine];
        out.append(text, 0, line.begin);
        out += keyLine;
        out.append(text, line.end, std::string::npos);
    } else if (where.sectionFound) {
        const Line& last = lines[where.lastLineOfSection];
        out.append(text, 0, last.end);
        out += "\r\n";
        out += keyLine;
        if (last.next == last.end) {
            out += "\r\n";  // the section's last line ended the file without a line break
        }
        out.append(text, last.end, std::string::npos);
    } else {
        out = text;
        if (!out.empty() && out.back() != '\n' && out.back() != '\r') {
            out += "\r\n";
        }
        out += "[";
        out += sectionName;
        out += "]\r\n";
        out += keyLine;
        out += "\r\n";
    }
    return ReplaceFileContents(path, out);
}

}  // namespace platform
