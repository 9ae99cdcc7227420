#include "netstat/TcpTable.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "common/Text.h"

namespace tools::netstat {
namespace {

constexpr std::size_t kAddressColumn = 23;

bool ParseHex(std::string_view text, std::uint32_t& value) {
    if (text.empty() || text.size() > 8) {
        return false;
    }
    value = 0;
    for (char c : text) {
        const int d = common::HexDigitValue(c);
        if (d < 0) {
            return false;
        }
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    return true;
}

// "0100007F:0050" (IPv4) or 32 hex digits and a port (IPv6), each 32-bit word in the kernel's
// own byte order, written as Windows writes an endpoint: "127.0.0.1:80", "[::1]:80".
bool AppendEndpoint(std::string_view field, std::string& out) {
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string_view address = field.substr(0, colon);
    std::uint32_t port = 0;
    if (!ParseHex(field.substr(colon + 1), port) || port > 0xFFFF) {
        return false;
    }
    char text[INET6_ADDRSTRLEN + 8];
    const std::size_t start = out.size();
    if (address.size() == 8) {
        std::uint32_t word = 0;
        if (!ParseHex(address, word)) {
            return false;
        }
        in_addr v4{};
        std::memcpy(&v4, &word, sizeof word);
        if (::inet_ntop(AF_INET, &v4, text, sizeof text) == nullptr) {
            return false;
        }
        out += text;
    } else if (address.size() == 32) {
        std::array<std::uint32_t, 4> words{};
        for (std::size_t i = 0; i < 4; ++i) {
            if (!ParseHex(address.substr(i * 8, 8), words[i])) {
                return false;
            }
        }
        in6_addr v6{};
        std::memcpy(&v6, words.data(), sizeof v6);
        if (::inet_ntop(AF_INET6, &v6, text, sizeof text) == nullptr) {
            return false;
        }
        out += '[';
        out += text;
        out += ']';
    } else {
        return false;
    }
    out += ':';
    out += std::to_string(port);
    const std::size_t width = out.size() - start;
    out.append(width < kAddressColumn ? kAddressColumn - width : 1, ' ');
    return true;
}

// The next blank-separated field of `line` from `pos` on.
std::string_view NextField(std::string_view line, std::size_t& pos) {
    while (pos < line.size() && line[pos] == ' ') {
        ++pos;
    }
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ') {
        ++pos;
    }
    return line.substr(start, pos - start);
}

}  // namespace

std::string_view WindowsStateName(unsigned state) {
    switch (state) {
        case 0x01:
            return "ESTABLISHED";
        case 0x02:
            return "SYN_SENT";
        case 0x03:
        case 0x0C:  // a connection request still waiting for the client's final ACK
            return "SYN_RECEIVED";
        case 0x04:
            return "FIN_WAIT_1";
        case 0x05:
            return "FIN_WAIT_2";
        case 0x06:
            return "TIME_WAIT";
        case 0x07:
            return "CLOSED";
        case 0x08:
            return "CLOSE_WAIT";
        case 0x09:
            return "LAST_ACK";
        case 0x0A:
            return "LISTENING";
        case 0x0B:
            return "CLOSING";
        default:
            return {};
    }
}

void AppendRows(std::string_view table, std::string& out) {
    std::size_t lineStart = 0;
    while (lineStart < table.size()) {
        std::size_t lineEnd = table.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = table.size();
        }
        const std::string_view line = table.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

        std::size_t pos = 0;
        const std::string_view slot = NextField(line, pos);
        if (slot.empty() || slot.back() != ':') {
            continue;  // the heading
        }
        const std::string_view local = NextField(line, pos);
        const std::string_view remote = NextField(line, pos);
        std::uint32_t state = 0;
        if (!ParseHex(NextField(line, pos), state)) {
            continue;
        }
        const std::string_view name = WindowsStateName(state);
        if (name.empty()) {
            continue;
        }
        const std::size_t rowStart = out.size();
        out += "  TCP    ";
        if (!AppendEndpoint(local, out) || !AppendEndpoint(remote, out)) {
            out.resize(rowStart);
            continue;
        }
        out += name;
        out += "\r\n";
    }
}

}  // namespace tools::netstat
