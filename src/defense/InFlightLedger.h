#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "common/Failure.h"
#include "defense/CounterStore.h"

namespace defense {

struct LedgerHeader;
struct LedgerRegion;

/// What the ledger can tell about itself.
struct LedgerFigures {
    std::uint64_t regionsInUse = 0;  ///< regions held by a process now
    /// Admitted requests that found their process's region full: counted but not recorded, so
    /// they stay counted should their process die before they end.
    std::uint64_t unrecorded = 0;
    std::uint64_t processesWithoutRegion = 0;  ///< processes that found no region to claim
    std::uint64_t released = 0;  ///< requests finished for processes that died while serving them
};

/// One recorded request: its slot and the slot's state when it was recorded.
struct LedgerEntry {
    static constexpr std::uint32_t kNone = 0xffffffff;
    std::uint32_t slot = kNone;
    std::uint64_t state = 0;
};

/// Which process serves which counted request, so that the requests of a process that dies
/// while serving them can be finished for it. A fixed-size structure in a memory block that
/// every process of the server maps (made before the server forks its workers): one region per
/// worker process, claimed by its process id, each a fixed number of slots holding the client of
/// one request in progress.
///
/// Only lock-free atomic words and no pointers are in the block: a process killed at any
/// instruction leaves nothing locked, and a slot it was filling is recognised as unfinished.
/// The layout is read from the block once, when the view is made.
///
/// The view is local to each process: it remembers the region this process claimed.
class InFlightLedger {
public:
    static constexpr std::size_t kMaxRegions = 1U << 20;
    static constexpr std::size_t kMaxSlots = 1U << 16;

    /// Bytes of the block a ledger of `regions` regions of `slotsPerRegion` slots needs,
    /// including the room to align the block to a cache line.
    static std::size_t BytesFor(std::size_t regions, std::size_t slotsPerRegion);

    /// Lays out an empty ledger in `block` (any previous content is lost). Both counts must be
    /// 1 to kMax* and fit into `bytes`.
    static common::Result<InFlightLedger> Create(void* block, std::size_t bytes, std::size_t regions,
                                                 std::size_t slotsPerRegion);

    /// Opens a ledger that Create laid out in `block` and that is in use.
    static common::Result<InFlightLedger> Attach(void* block, std::size_t bytes);

    std::size_t Regions() const { return regionCount_; }
    std::size_t SlotsPerRegion() const { return slotCount_; }

    /// Claims a region for the calling process `pid`, once, before its first request: a free one,
    /// or one left by a process that no longer exists (kill(pid, 0)), whose requests still
    /// recorded are finished in `store` first. False when every region belongs to a live process:
    /// then this process's requests are counted but not recorded.
    bool ClaimRegion(pid_t pid, CounterStore& store);
    bool HasRegion() const { return region_ != nullptr; }

    /// Records `client` in a free slot of this process's region before its request is counted.
    /// No entry (kNone) when the process has no region or the region is full.
    LedgerEntry Record(const ClientAddress& client);
    /// Clears the slot of `entry` (a request that was recorded but not admitted).
    void Clear(const LedgerEntry& entry);
    /// Clears one slot of this process's region that records `client`: requests of one client in
    /// one process are alike, so the request that ends need not be the one recorded there.
    /// False when none does.
    bool ClearOne(const ClientAddress& client);

    /// For a process `pid` that has ended: finishes in `store` every request still recorded for
    /// it and frees its region. The number of requests finished.
    std::size_t ReleaseProcess(pid_t pid, CounterStore& store);

    LedgerFigures Figures() const;

private:
    InFlightLedger(LedgerHeader* header, unsigned char* regions, std::size_t regionCount,
                   std::size_t slotCount);

    LedgerRegion* RegionAt(std::size_t index) const;
    /// Finishes in `store` what `region` still records and clears it; the number finished.
    std::size_t ReleaseSlots(LedgerRegion& region, CounterStore& store) const;

    LedgerHeader* header_;
    unsigned char* regions_;
    std::size_t regionCount_;
    std::size_t slotCount_;
    std::size_t regionBytes_;
    LedgerRegion* region_ = nullptr;  ///< this process's region, once claimed
};

/// The counting store as a worker process uses it: each request is recorded in the process's
/// region of the ledger before it is counted, and its slot is cleared when it ends, so the
/// requests of a process that dies are finished by ReleaseProcess instead of staying counted.
class LedgeredStore final : public CounterStore {
public:
    /// `store` must outlive this.
    LedgeredStore(CounterStore& store, InFlightLedger ledger) : store_(store), ledger_(ledger) {}

    InFlightLedger& Ledger() { return ledger_; }

    AdmitResult Admit(const ClientAddress& client, std::uint64_t pageKey, Millis now,
                      const Limits& limits) override;
    bool Unlock(const ClientAddress& client, Millis now) override { return store_.Unlock(client, now); }
    bool LockUntil(const ClientAddress& client, Millis until, Millis now) override {
        return store_.LockUntil(client, until, now);
    }
    Millis LockedUntil(const ClientAddress& client, Millis now) override {
        return store_.LockedUntil(client, now);
    }
    void Finish(const ClientAddress& client) override;
    void FinishAt(const ClientAddress& client, const StorePlace& place) override;
    bool ClaimLogRecord(const ClientAddress& client, Millis now, Millis period) override {
        return store_.ClaimLogRecord(client, now, period);
    }
    void CountRefusal() override { store_.CountRefusal(); }
    StoreFigures Figures(Millis now) const override { return store_.Figures(now); }

private:
    CounterStore& store_;
    InFlightLedger ledger_;
};

}  // namespace defense
