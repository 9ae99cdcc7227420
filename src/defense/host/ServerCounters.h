#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "defense/LogWriter.h"

// Counters that every process of a web server adds to and that are published with the figures,
// and the notes of records the log could not take, alike for every web server's module.
namespace defense::host {

struct ServerCounters {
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

/// A record the log could not take is counted for the figures; the first of each kind (the log at
/// its cap, any other failure) is noted once for the whole server, in the server's own words.
class DropNotes final : public DropObserver {
public:
    using Note = std::function<void(bool logFull, const std::string& path, const std::string& reason)>;

    DropNotes(ServerCounters& counters, Note note) : counters_(counters), note_(std::move(note)) {}

    void RecordDropped(const std::string& path, bool logFull, const std::string& reason) override {
        counters_.droppedRecords.fetch_add(1, std::memory_order_relaxed);
        if (counters_.ClaimNote(logFull ? ServerCounters::kNotedLogFull : ServerCounters::kNotedLogDropped)) {
            note_(logFull, path, reason);
        }
    }

private:
    ServerCounters& counters_;
    Note note_;
};

}  // namespace defense::host
