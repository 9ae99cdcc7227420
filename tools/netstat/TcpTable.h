#pragma once

#include <string>
#include <string_view>

// The kernel's TCP socket tables (/proc/net/tcp and tcp6) written as the Windows connection
// lister writes its rows.
namespace tools::netstat {

/// The Windows name of a kernel TCP state (the hex "st" column), e.g. 0x03 and 0x0C give
/// "SYN_RECEIVED", 0x0A "LISTENING"; empty for a state Windows does not know.
std::string_view WindowsStateName(unsigned state);

/// Appends one row per socket of a /proc/net/tcp or tcp6 table to `out`:
/// "  TCP    local          foreign        STATE\r\n". Lines that are not socket rows are passed over.
void AppendRows(std::string_view table, std::string& out);

}  // namespace tools::netstat
