/*
 * Turns TCP socket records into rows the way Windows netstat prints them: "  TCP    ", the local
 * and the remote endpoint each padded to a fixed column, the state name, then CRLF. AppendRows
 * reads the text of a /proc/net/tcp-style table line by line, splits fields with NextField,
 * decodes the hex endpoints and state, and passes each line to AppendRow. AppendRow, also called
 * directly by the netlink lister with binary addresses, adds nothing for a state without a name
 * and cuts back a row whose endpoints cannot be written.
 */
#include "netstat/TcpTable.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "common/Text.h"

namespace tools::netstat {
namespace {

constexpr std::size_t kAddressColumn = 23;

// At most 8 hex digits, so the value always fits 32 bits; empty text or a non-hex character fails,
// possibly leaving a partial value behind.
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

// Appends `value` in decimal.
void AppendNumber(unsigned value, std::string& out) {
    // Digits are gathered lowest first and appended in reverse; ten places fit the largest 32-bit
    // value, 4294967295, and the do-while still writes "0" for zero.
    char digits[10];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n != 0) {
        out += digits[--n];
    }
}

// An endpoint as Windows writes it, "127.0.0.1:80" or "[::1]:80", padded to the address column.
bool AppendEndpoint(int family, const unsigned char* address, unsigned port, std::string& out) {
    const std::size_t start = out.size();
    if (family == AF_INET) {
        // Written by hand: inet_ntop costs as much as the rest of the row.
        for (int i = 0; i < 4; ++i) {
            if (i != 0) {
                out += '.';
            }
            AppendNumber(address[i], out);
        }
    } else if (family == AF_INET6) {
        char text[INET6_ADDRSTRLEN];
        if (::inet_ntop(AF_INET6, address, text, sizeof text) == nullptr) {
            return false;
        }
        out += '[';
        out += text;
        out += ']';
    } else {
        return false;
    }
    out += ':';
    AppendNumber(port, out);
    // `width` counts only this endpoint, so padding does not depend on what `out` held before.
    const std::size_t width = out.size() - start;
    out.append(width < kAddressColumn ? kAddressColumn - width : 1, ' ');
    return true;
}

// "0100007F:0050" (IPv4) or 32 hex digits and a port (IPv6), each 32-bit word in the kernel's
// own byte order: the family, the address in network byte order and the port.
bool ParseEndpoint(std::string_view field, int& family, unsigned char (&address)[16], unsigned& port) {
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string_view text = field.substr(0, colon);
    std::uint32_t number = 0;
    // The port must be hex and fit 16 bits; "0050" gives 80.
    if (!ParseHex(field.substr(colon + 1), number) || number > 0xFFFF) {
        return false;
    }
    port = number;
    if (text.size() != 8 && text.size() != 32) {
        return false;
    }
    family = text.size() == 8 ? AF_INET : AF_INET6;
    for (std::size_t i = 0; i < text.size() / 8; ++i) {
        std::uint32_t word = 0;
        if (!ParseHex(text.substr(i * 8, 8), word)) {
            return false;
        }
        std::memcpy(address + i * 4, &word, sizeof word);
    }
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
            // An empty name is how AppendRow knows to leave the socket out.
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
        // Moving past the '\n' ends the loop after a last line with no newline, without reading
        // past the table.
        lineStart = lineEnd + 1;

        std::size_t pos = 0;
        const std::string_view slot = NextField(line, pos);
        // Data lines begin with a slot number ending in ':', such as "0:"; blank lines fail here
        // too.
        if (slot.empty() || slot.back() != ':') {
            continue;  // the heading
        }
        const std::string_view localField = NextField(line, pos);
        const std::string_view remoteField = NextField(line, pos);
        std::uint32_t state = 0;
        if (!ParseHex(NextField(line, pos), state)) {
            continue;
        }
        int localFamily = 0;
        int remoteFamily = 0;
        unsigned char local[16];
        unsigned char remote[16];
        unsigned localPort = 0;
        unsigned remotePort = 0;
        // Both endpoints must decode and agree in family; otherwise the line is passed over
        // silently.
        if (!ParseEndpoint(localField, localFamily, local, localPort) ||
            !ParseEndpoint(remoteField, remoteFamily, remote, remotePort) || localFamily != remoteFamily) {
            continue;
        }
        AppendRow(localFamily, local, localPort, remote, remotePort, state, out);
    }
}

void AppendRow(int family, const unsigned char* local, unsigned localPort, const unsigned char* remote,
               unsigned remotePort, unsigned state, std::string& out) {
    const std::string_view name = WindowsStateName(state);
    if (name.empty()) {
        return;
    }
    // Kept so a row whose endpoint cannot be written is removed whole, leaving `out` as it was.
    const std::size_t rowStart = out.size();
    out += "  TCP    ";
    if (!AppendEndpoint(family, local, localPort, out) || !AppendEndpoint(family, remote, remotePort, out)) {
        out.resize(rowStart);
        return;
    }
    out += name;
    out += "\r\n";
}

}  // namespace tools::netstat
