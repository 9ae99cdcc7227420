#pragma once

#include <cstdint>
#include <string>

#include "common/Failure.h"

// The figures the web server's parent process publishes once a second for the console's monitor,
// in a small file the console reads without asking the (possibly flooded) server anything.
namespace defense::apache {

struct ServerFigures {
    std::int64_t serverPid = 0;            ///< the web server's parent process
    std::int64_t updatedAt = 0;            ///< unix seconds of this sample
    std::uint64_t currentConnections = 0;  ///< busy workers + connections held without a worker
    std::uint64_t maximumConnections = 0;  ///< highest currentConnections since the server started
    std::uint64_t bytesSent = 0;           ///< bytes sent since the server started
    std::uint64_t lockedAddresses = 0;     ///< addresses locked out now
    std::uint64_t refusedRequests = 0;     ///< requests refused since the counting store began
    std::uint64_t droppedRecords = 0;      ///< log records that could not be written since the server started
    // One of a farm (TesvoCCStore redis://...): the lines below are written only then.
    bool farm = false;
    bool farmConnected = false;             ///< Redis reached by the latest try
    std::uint64_t farmFailOpenSeconds = 0;  ///< time counting alone because Redis was out of reach
    std::uint64_t farmDroppedCalls = 0;     ///< admitted requests and locks never sent to Redis
    std::uint64_t farmSentCalls = 0;        ///< admitted requests and locks sent to Redis
    std::uint64_t farmBatchMicros = 0;      ///< the round trip of the latest batch, in microseconds
};

/// The file's text: one `Key=value` line per figure, ASCII, each line ending in CR LF.
std::string FormatFigures(const ServerFigures& figures);

/// Replaces the file at `path` with `text`: written to a new temporary file beside it (created
/// exclusively, never through a link), then renamed over it, so a reader sees the old or the new
/// file whole and a link planted at either name is never followed.
common::Status PublishFiguresFile(const std::string& path, const std::string& text);

}  // namespace defense::apache
