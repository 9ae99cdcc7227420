#pragma once

#include <cstdint>
#include <string>

#include "common/Failure.h"

// The figures the web server's parent process publishes once a second for the console's monitor,
// in a small file the console reads without asking the (possibly flooded) server anything.
namespace defense::host {

struct ServerFigures {
    std::int64_t serverPid = 0;            ///< the web server's parent process
    std::int64_t updatedAt = 0;            ///< unix seconds of this sample
    std::uint64_t currentConnections = 0;  ///< busy workers + connections held without a worker
    std::uint64_t maximumConnections = 0;  ///< highest currentConnections since the server started
    std::uint64_t bytesSent = 0;           ///< bytes sent since the server started
    std::uint64_t lockedAddresses = 0;     ///< addresses locked out now
    std::uint64_t refusedRequests = 0;     ///< requests refused since the counting store began
    std::uint64_t droppedRecords = 0;      ///< log records that could not be written since the server started
};

/// The file's text: one `Key=value` line per figure, ASCII, each line ending in CR LF.
std::string FormatFigures(const ServerFigures& figures);

/// Replaces the file at `path` with `text`: written to a new temporary file beside it (created
/// exclusively, never through a link), then renamed over it, so a reader sees the old or the new
/// file whole and a link planted at either name is never followed.
common::Status PublishFiguresFile(const std::string& path, const std::string& text);

}  // namespace defense::host
