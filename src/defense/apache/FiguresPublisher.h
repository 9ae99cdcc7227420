#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "defense/host/RequestCounts.h"
#include "defense/host/ServerCounters.h"
#include "httpd.h"

namespace defense {
class CounterStore;
struct FarmCounters;
}  // namespace defense

namespace defense::apache {

struct ScoreboardTotals;

/// A thread of the server's parent that rewrites the figures file once a second (the server's
/// own monitor hook runs only every ten seconds). It reads only the scoreboard, the counting
/// store and the module's counters, all shared memory, so a flood that occupies every worker does not stop
/// it.
class FiguresPublisher {
public:
    /// `requests`: every worker's slot, whose bytes sent the figures add up.
    FiguresPublisher(server_rec* server, std::string path, const CounterStore& store,
                     const host::ServerCounters& counters, std::span<const host::RequestCountSlot> requests,
                     ScoreboardTotals& totals);
    /// Stops and joins the thread in the process that started it; a forked child, which has no
    /// such thread, leaves it alone.
    ~FiguresPublisher();
    FiguresPublisher(const FiguresPublisher&) = delete;
    FiguresPublisher& operator=(const FiguresPublisher&) = delete;

    /// Starts the thread (once; later calls do nothing). The scoreboard must exist by then.
    void Start();
    /// Adds the farm store's state to the figures (before Start); `counters` must outlive this.
    void ShowFarm(const FarmCounters& counters) { farm_ = &counters; }

    /// Work of the same rhythm run on the thread after each publication (before Start), given
    /// the server's pid and the store's count of locked addresses.
    void AlsoEachSecond(std::function<void(std::int64_t, std::uint64_t)> task) { task_ = std::move(task); }

private:
    void Run();
    void PublishOnce();

    server_rec* server_;
    std::string path_;
    const CounterStore& store_;
    const host::ServerCounters& counters_;
    std::span<const host::RequestCountSlot> requests_;
    ScoreboardTotals& totals_;
    const FarmCounters* farm_ = nullptr;
    pid_t owner_ = 0;
    std::thread* thread_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool failureLogged_ = false;
    std::function<void(std::int64_t, std::uint64_t)> task_;
};

}  // namespace defense::apache
