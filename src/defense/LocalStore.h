#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "defense/CounterStore.h"

namespace defense {

/// The counts kept in this process only, under one mutex: the store of the tests, and the
/// fallback when no shared table exists. Holds at most `capacity` addresses; when full, the one
/// seen least recently goes first. Memory is bounded by capacity x a few pages x the per-page
/// limit's timestamps.
class LocalStore final : public CounterStore {
public:
    explicit LocalStore(std::size_t capacity = 4096);

    AdmitResult Admit(const ClientAddress& client, std::uint64_t pageKey, Millis now,
                      const Limits& limits) override;
    Millis LockedUntil(const ClientAddress& client, Millis now) override;
    void Finish(const ClientAddress& client) override;
    bool ClaimLogRecord(const ClientAddress& client, Millis now, Millis period) override;
    void CountRefusal() override;
    StoreFigures Figures(Millis now) const override;

private:
    struct Hash {
        std::size_t operator()(const ClientAddress& a) const noexcept;
    };
    struct Page {
        std::uint64_t key = 0;
        std::vector<Millis> times;  ///< the page's requests still in the window, oldest first
    };
    struct Entry {
        std::uint32_t inProgress = 0;
        Millis lockedUntil = 0;
        Millis logClaimedUntil = 0;
        std::list<ClientAddress>::iterator age;  ///< place in `byAge_`
        std::vector<Page> pages;                 ///< a few pages, the most recent first
    };
    Entry& Find(const ClientAddress& client);

    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::unordered_map<ClientAddress, Entry, Hash> entries_;
    std::list<ClientAddress> byAge_;  ///< most recently seen first
    std::uint64_t refused_ = 0;
};

}  // namespace defense
