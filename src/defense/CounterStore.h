#pragma once

#include <time.h>

#include <array>
#include <cstdint>

// The per-address counts the defense keeps between requests. One store serves every process and
// thread of the web server; the rules never see how it is kept (a shared-memory table on one
// server now, a store shared by a farm of servers later).
namespace defense {

/// A client address in 16 bytes: IPv6 as it is, IPv4 mapped to ::ffff:a.b.c.d.
struct ClientAddress {
    std::array<std::uint8_t, 16> bytes{};
    friend bool operator==(const ClientAddress&, const ClientAddress&) = default;
};

/// Milliseconds of the system's monotonic clock (CLOCK_MONOTONIC), the same in every process.
using Millis = std::int64_t;

/// The monotonic clock now, the clock of the engine, its stores and its caches.
inline Millis MonotonicMillis() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<Millis>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

/// The thresholds one request is counted against.
struct Limits {
    std::uint32_t maxPerPage = 0;     ///< requests of one address for one page at once (0: off)
    Millis window = 10'000;           ///< then one more per `window` / `maxPerPage`
    std::uint32_t maxInProgress = 0;  ///< requests of one address in progress at once (0: off)
    Millis lockout = 0;               ///< how long a locked-out address is refused
};

enum class Admission : std::uint8_t {
    Admitted,            ///< counted and now in progress: the caller must call Finish once
    LockedByRate,        ///< this request went over `maxPerPage` and locked the address now
    LockedByInProgress,  ///< this request went over `maxInProgress` and locked the address now
    Locked,              ///< the address was already locked out
};

/// Where a store found an address when it admitted a request, so that ending the request need not
/// look the address up again. Opaque to callers; all zero when the store gives none.
struct StorePlace {
    std::uint64_t key = 0;
    std::uint64_t index = 0;
};

struct AdmitResult {
    Admission admission = Admission::Admitted;
    /// Admitted, and once counted above 80 % of a limit (the page's rate or requests in progress).
    /// Beside the admission, in its padding: the result stays as small as before.
    bool nearLimit = false;
    Millis lockedUntil = 0;  ///< when the lock ends (refusals only)
    StorePlace place;        ///< where the address is kept (admitted requests, when known)

    AdmitResult() = default;
    AdmitResult(Admission a, Millis until, StorePlace at = {})
        : admission(a), lockedUntil(until), place(at) {}
};

/// What the store can tell about itself, for the monitor.
struct StoreFigures {
    std::uint64_t lockedAddresses = 0;   ///< addresses locked out at the time asked
    std::uint64_t trackedAddresses = 0;  ///< addresses the store holds state for
    std::uint64_t capacity = 0;          ///< addresses it can hold before dropping the stalest
    std::uint64_t refusedRequests = 0;   ///< refusals counted with CountRefusal since the store began
    std::uint64_t evictions = 0;         ///< addresses given up for new ones since the store began
};

/// Every store counts by one rule (CountingRule.h). A running lock refuses without counting; then
/// the requests in progress, then the page's rate: a request over both locks by in progress. Per
/// page, N = maxPerPage at once, then one more per window / N (rounded down to 1/16 ms): at most
/// 2N-1 within any 10 s for N up to 16. A limit of 0 switches its check off; refusals are not
/// counted; nothing resets a count of requests in progress that is still true.
class CounterStore {
public:
    virtual ~CounterStore() = default;

    /// Counts one request of `client` for the page `pageKey` (a hash of its path) at `now` against
    /// `limits`. Exactly one of many racing requests that cross a threshold gets LockedBy*.
    virtual AdmitResult Admit(const ClientAddress& client, std::uint64_t pageKey, Millis now,
                              const Limits& limits) = 0;

    /// When the running lock of `client` ends, or 0 when it is not locked at `now`. Reads only:
    /// an address the store does not hold is not locked, and asking adds nothing.
    virtual Millis LockedUntil(const ClientAddress& client, Millis now) = 0;

    /// Lets `client` in again (an administrator's unban): ends its running lock and clears its page
    /// bookings, so that its next request starts with a whole budget. Its requests in progress stay
    /// counted: they are still running. True when a lock was running at `now`.
    virtual bool Unlock(const ClientAddress& client, Millis now) = 0;

    /// Locks `client` until `until` (a lock another server of a farm set), unless a lock that
    /// ends later runs already; its counts stay as they are. True when the lock was set.
    virtual bool LockUntil(const ClientAddress& client, Millis until, Millis now) = 0;

    /// Ends one admitted request of `client` (its in-progress count goes down; never below 0).
    virtual void Finish(const ClientAddress& client) = 0;

    /// The same, given where Admit found the address: a store that gave a place skips the lookup;
    /// an address no longer kept there (given up for another meanwhile) has nothing left to end.
    virtual void FinishAt(const ClientAddress& client, const StorePlace& place) {
        (void)place;
        Finish(client);
    }

    /// True once per `period` per address: whether a refusal of `client` at `now` may be logged.
    /// Keeps a flood of refused requests from writing one record each.
    virtual bool ClaimLogRecord(const ClientAddress& client, Millis now, Millis period) = 0;

    /// Counts one refused request (of any rule) for the figures.
    virtual void CountRefusal() = 0;

    virtual StoreFigures Figures(Millis now) const = 0;
};

}  // namespace defense
