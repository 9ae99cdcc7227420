#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/Failure.h"
#include "defense/CounterStore.h"
#include "defense/CountingRule.h"

namespace defense {

struct TableHeader;
struct TableBucket;
struct TableEntry;

/// The counting store of one web server: a fixed-size table in a memory block that every process
/// and thread of the server shares (mapped before the server forks its workers).
///
/// The block holds only lock-free atomic words and no pointers, so it works at any address and no
/// process that dies half-way through an update can block the others. Addresses are kept in
/// buckets of eight chosen by a keyed hash with a secret drawn when the table is laid out; a full
/// bucket gives up its stalest address, one that is locked or has requests in progress only when
/// every address of the bucket is. Each address takes 64 bytes (TableWords.h); the table adds one
/// header line.
///
/// Every decision is the counting rule's (CountingRule.h), taken on the words with
/// compare-and-swap steps. Per page, eight page slots: when the address is busy on more than eight
/// pages at once, the new page takes over the least loaded slot together with its bookings, so
/// spreading a flood over many pages never escapes the count.
///
/// The SharedTable object itself is a view of the block local to each process: copy it freely;
/// the block must outlive it.
class SharedTable final : public CounterStore {
public:
    static constexpr std::size_t kBucketEntries = 8;

    /// Bytes of the block a table for `addresses` tracked addresses needs (at least one bucket),
    /// including the room to align the block to a cache line.
    static std::size_t BytesFor(std::size_t addresses);

    /// Lays out a fresh, empty table in `block` (any previous content is lost) with as many
    /// buckets as fit into `bytes`, and a new secret hash key.
    static common::Result<SharedTable> Create(void* block, std::size_t bytes);

    /// Opens a table that Create laid out in `block` (in this or another process) and that is in use.
    /// Fails when the block does not hold one of this layout that fits into `bytes`.
    static common::Result<SharedTable> Attach(void* block, std::size_t bytes);

    /// Addresses the table holds before it gives up the stalest.
    std::size_t Capacity() const;

    AdmitResult Admit(const ClientAddress& client, std::uint64_t pageKey, Millis now,
                      const Limits& limits) override;
    Millis LockedUntil(const ClientAddress& client, Millis now) override;
    bool Unlock(const ClientAddress& client, Millis now) override;
    bool LockUntil(const ClientAddress& client, Millis until, Millis now) override;
    void Finish(const ClientAddress& client) override;
    void FinishAt(const ClientAddress& client, const StorePlace& place) override;
    bool ClaimLogRecord(const ClientAddress& client, Millis now, Millis period) override;
    void CountRefusal() override;
    /// Scans the whole table: meant for about once a second, not per request.
    StoreFigures Figures(Millis now) const override;

private:
    friend class LocalStore;  // the same table in a block of one process's own memory

    using Secret = std::array<std::uint64_t, 3>;
    /// Create with a secret the caller drew.
    static common::Result<SharedTable> LayOut(void* block, std::size_t bytes, const Secret& secret);

    SharedTable(TableHeader* header, TableBucket* buckets);

    struct Slot;
    Slot Find(const ClientAddress& client, Millis now, bool insert) const;
    /// Books one request of the page in the entry's page slots; false when it is over the limit.
    /// Books the page on the address's schedule; false when over. `sweep`: free every run-out
    /// page seen (at least once per unit of the address's activity), else a page already held
    /// is booked without looking at the others.
    rule::PageStep BookPage(TableEntry& entry, std::uint64_t pageKey, Millis now, const rule::PagePace& pace,
                            bool sweep) const;

    // The block is writable by every process of the server, so its layout and keys are copied
    // here when the view is made and never read from the block again.
    TableHeader* header_;
    TableBucket* buckets_;
    std::uint64_t bucketCount_;
    std::uint64_t hashKey0_;
    std::uint64_t hashKey1_;
    std::uint64_t pageSeed_;
};

}  // namespace defense
