#pragma once

#include <string>
#include <string_view>

// The kernel's TCP sockets written as the Windows connection lister writes its rows, whether they
// come from the /proc/net/tcp and tcp6 tables or from the kernel's socket diagnostics.
namespace tools::netstat {

/// The Windows name of a kernel TCP state (the hex "st" column), e.g. 0x03 and 0x0C give
/// "SYN_RECEIVED", 0x0A "LISTENING"; empty for a state Windows does not know.
std::string_view WindowsStateName(unsigned state);

/// Appends one row "  TCP    local          foreign        STATE\r\n" to `out` for a socket of
/// `family` (AF_INET or AF_INET6) whose addresses are in network byte order (4 or 16 bytes) and
/// whose ports are numbers; nothing for a state Windows does not know or a family not listed.
void AppendRow(int family, const unsigned char* local, unsigned localPort, const unsigned char* remote,
               unsigned remotePort, unsigned state, std::string& out);

/// Appends one row per socket of a /proc/net/tcp or tcp6 table to `out`:
/// "  TCP    local          foreign        STATE\r\n". Lines that are not socket rows are passed over.
void AppendRows(std::string_view table, std::string& out);

}  // namespace tools::netstat
