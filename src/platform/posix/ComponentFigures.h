#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// The figures the defense component publishes for the monitor: a small file it rewrites about once
// a second ("tesvo_cc.figures" in the program folder), so that the counters survive a flood that
// keeps the web server too busy to answer its status page. Lines "Key=value", CR LF.
namespace platform::posix {

struct ComponentFigures {
    std::int64_t serverPid = 0;           ///< the web server's parent process
    std::int64_t updatedAt = 0;           ///< when the file was written, in Unix seconds
    std::int64_t currentConnections = 0;  ///< busy workers + connections held without a worker
    std::int64_t maximumConnections = 0;  ///< the most seen at once since the server started
    std::int64_t bytesSent = 0;           ///< bytes sent since the server started
    std::int64_t lockedAddresses = 0;     ///< client addresses locked out now
    std::int64_t refusedRequests = 0;     ///< requests refused since the server started

    /// A server of a farm sharing its counts through Redis also publishes the farm store's state.
    struct Farm {
        bool connected = false;            ///< Redis answers
        std::int64_t failOpenSeconds = 0;  ///< seconds counted alone because Redis was out of reach
        std::int64_t droppedCalls = 0;     ///< admitted requests and locks that never reached Redis
        std::int64_t sentCalls = 0;        ///< admitted requests and locks that reached Redis
        std::int64_t batchMicros = 0;      ///< the latest call's round trip
    };
    std::optional<Farm> farm;  ///< present when every Farm key is there with a number
};

/// The figures of a figures file's text; empty unless every key is there once with a number of at
/// most 18 digits (unknown keys are passed over). The farm's keys are optional.
std::optional<ComponentFigures> ParseComponentFigures(std::string_view text);

/// How old the figures may be and still count as the server's figures of now.
inline constexpr std::int64_t kFiguresFreshSeconds = 5;

/// The figures at `path` when they are fresh: written within kFiguresFreshSeconds of `now` by a
/// server process that is still alive. The file is opened without following a link and without
/// blocking, and read only when it is a regular file of at most 4 KB.
std::optional<ComponentFigures> ReadFreshComponentFigures(const std::string& path, std::time_t now);

}  // namespace platform::posix
