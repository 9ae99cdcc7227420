#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The TCP sockets of this network namespace, asked of the kernel through its socket-diagnostics
// netlink interface: one dump per family, without the text tables under /proc/net to parse.
namespace tools::netstat {

/// What one received piece of a dump reply held.
struct DumpPiece {
    enum Status {
        More,       // sockets (or nothing) and the dump goes on
        Done,       // the dump's end
        Refused,    // the kernel answered with an error; `error` holds its errno
        Malformed,  // a message cut short or shorter than what its type carries
    };
    Status status = More;
    int error = 0;
};

/// Appends a row (see AppendRow) to `out` for each socket of `family` in one piece of a dump
/// reply: the netlink messages of one receive, `sequence` being the request's. Messages of another
/// request or of a kind that carries no socket are passed over.
DumpPiece AppendDumpRows(const void* data, std::size_t length, std::uint32_t sequence, int family,
                         std::string& out);

/// How a listing through netlink ended.
struct NetlinkListing {
    enum Status {
        Listed,   // every IPv4 and IPv6 socket appended to `out` (or written)
        Refused,  // netlink is refused or broke before anything was written: `out` is as given
        Failed,   // it broke, or writing failed, after part of the listing was written
    };
    Status status = Listed;
    int error = 0;
};

/// Lists the IPv4 then the IPv6 TCP sockets in every state into `out`. Whenever `out` has
/// gathered `writeChunk` bytes, `write` is given it (false when writing fails) and it is emptied.
NetlinkListing ListThroughNetlink(std::string& out, std::size_t writeChunk,
                                  const std::function<bool(const std::string&)>& write);

}  // namespace tools::netstat
