#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/Failure.h"

typedef void CURL;

// The web server that stands in for IIS on this system: Apache httpd, its processes and the
// machine-readable form ("?auto") of its status page.
namespace platform::posix {

/// The figures of a status page that the counters use; empty where the page publishes none.
struct WebServerStatus {
    std::int64_t busyWorkers = 0;               ///< workers serving a connection now
    std::int64_t asyncConnections = 0;          ///< open connections no worker holds (event MPM only)
    std::optional<std::int64_t> connsTotal;     ///< open connections as the event MPM counts them
    std::optional<std::int64_t> totalKBytes;    ///< bytes sent since the start, in KiB (extended status)
    std::optional<std::int64_t> totalAccesses;  ///< requests answered since the start (extended status)
    std::string restartTime;                    ///< when the server last (re)started
};

/// Parses a "?auto" status page. Fails on text that is not one (no "Key: value" line that the
/// page always carries), so that a garbage answer is not taken for figures.
common::Result<WebServerStatus> ParseWebServerStatus(std::string_view page);

/// The server counts the status pages it sends the monitor as traffic, about 1.3 KB a read.
/// Between two reads with no other request (one access more: the earlier read), all the growth
/// is ours; when others were served too, the mean of those measured reads is taken out instead.
class OwnStatusReads {
public:
    /// The bytes sent to everyone else, from a page's `Total kBytes` and `Total Accesses`.
    std::int64_t TrafficOfOthers(std::int64_t kBytes, std::optional<std::int64_t> accesses);

private:
    std::optional<std::int64_t> lastBytes_;
    std::optional<std::int64_t> lastAccesses_;
    std::int64_t own_ = 0;  // the bytes of our earlier reads
    std::int64_t measuredBytes_ = 0;
    std::int64_t measuredReads_ = 0;
};

/// True when `address` is an http:// address on this machine's loopback (127.0.0.0/8, ::1 or
/// localhost). Nothing else is fetched: the counters are this server's own.
bool IsLoopbackHttpAddress(const std::string& address);

/// Fetches the page at `address` (loopback http only) within `timeout`; fails on anything but a
/// complete 200 reply of at most 1 MiB.
common::Result<std::string> FetchStatusPage(const std::string& address, std::chrono::milliseconds timeout);

/// What one read of the status page gave: the page, or why not.
struct StatusRead {
    common::Result<std::string> page = common::Failure{};
    /// The failure is of this read only (no answer in time, or no connection): the server may
    /// answer the next one.
    bool transient = false;
};

/// Reads the page at `address` with `handle`, whose connection later reads may reuse: the one read
/// of FetchStatusPage and of the monitor's kept connection. The caller adds its own options first.
StatusRead ReadStatusPage(CURL* handle, const std::string& address, std::chrono::milliseconds timeout);

/// Where the web server and its status page are, from the environment or the program folder.
struct WebServerSettings {
    std::string statusAddress;  ///< the status page's "?auto" address
    std::string processName;    ///< the command name of the server's processes
};

inline constexpr std::string_view kStatusAddressVariable = "TESVO_WEB_STATUS_URL";
inline constexpr std::string_view kProcessNameVariable = "TESVO_WEB_SERVER_PROCESS";
inline constexpr std::string_view kDefaultStatusAddress = "http://127.0.0.1/server-status?auto";
inline constexpr std::string_view kDefaultProcessName = "apache2";
/// The file in the program folder where the counter-source tool keeps the address it found.
inline constexpr std::string_view kStatusAddressFile = "web_status_url.txt";

/// The settings in force: the environment's, else the address the counter-source tool stored in
/// the program folder, else the defaults.
WebServerSettings ReadWebServerSettings(const std::string& programFolder);

}  // namespace platform::posix
