#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The figures the defense component publishes for the console's monitor: a small file it rewrites
// about once a second ("tesvo_cc.figures" in the program folder), so that the counters survive a
// flood that keeps the web server too busy to answer its status page. ASCII lines "Key=value",
// each ending in CR LF. The component writes it and the console reads it with these two functions.
namespace formats {

struct Figures {
    std::int64_t serverPid = 0;           ///< the web server's parent process
    std::int64_t updatedAt = 0;           ///< when the file was written, in Unix seconds
    std::int64_t currentConnections = 0;  ///< busy workers + connections held without a worker
    std::int64_t maximumConnections = 0;  ///< the most seen at once since the server started
    std::int64_t bytesSent = 0;           ///< bytes sent since the server started
    std::int64_t lockedAddresses = 0;     ///< client addresses locked out now
    std::int64_t refusedRequests = 0;     ///< requests refused since the counting store began
    std::int64_t droppedRecords = 0;      ///< log records that could not be written since the start

    /// A server of a farm sharing its counts through Redis also publishes the farm store's state.
    struct Farm {
        bool connected = false;            ///< Redis answers
        std::int64_t failOpenSeconds = 0;  ///< seconds counted alone because Redis was out of reach
        std::int64_t droppedCalls = 0;     ///< admitted requests and locks that never reached Redis
        std::int64_t sentCalls = 0;        ///< admitted requests and locks that reached Redis
        std::int64_t batchMicros = 0;      ///< the latest call's round trip
    };
    std::optional<Farm> farm;  ///< written only by a server of a farm; read when every key is there
};

/// How old a published file may be and still count as its server's state of now; the component
/// rewrites its files about once a second.
inline constexpr std::int64_t kPublishedFreshSeconds = 5;

/// The file's text: one line per figure, in a fixed order.
std::string FormatFigures(const Figures& figures);

/// The figures of a file's text; empty unless every key is there once with a number of at most 18
/// digits (unknown keys are passed over, so a newer component's file still reads).
std::optional<Figures> ParseFigures(std::string_view text);

/// The value of a "Key=value" header line: a number of at most 18 digits, never negative.
std::optional<std::int64_t> ParseFigure(std::string_view text);

}  // namespace formats
