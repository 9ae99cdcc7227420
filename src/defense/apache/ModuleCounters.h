#pragma once

#include <atomic>
#include <cstdint>

#include "httpd.h"

// Counters that every process of the server adds to and the parent publishes with the figures.
namespace defense::apache {

struct ModuleCounters {
    /// Bytes of every answer's body, added when the request is logged: the module's own count,
    /// so that the administrator's ExtendedStatus setting stays as it is.
    std::atomic<std::uint64_t> bytesSent{0};
    /// Log records that could not be written (an unwritable file, a full disk, the cap).
    std::atomic<std::uint64_t> droppedRecords{0};
    /// Notes written once for the whole server (kNoted* bits).
    std::atomic<std::uint32_t> noted{0};

    static constexpr std::uint32_t kNotedLogDropped = 1;
    static constexpr std::uint32_t kNotedLogFull = 2;

    /// True for the first caller only, in any process: whether the note `bit` is still to write.
    bool ClaimNote(std::uint32_t bit) { return (noted.fetch_or(bit) & bit) == 0; }
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

/// The server's counters in a shared block kept across graceful reloads (made in the parent
/// before the children are forked); this process's own when the system refuses the memory,
/// which the error log then notes.
ModuleCounters& ObtainModuleCounters(server_rec* server);

}  // namespace defense::apache
