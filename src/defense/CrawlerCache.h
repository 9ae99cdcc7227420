#pragma once

#include <cstddef>
#include <cstdint>

#include "common/Failure.h"
#include "defense/CounterStore.h"
#include "defense/CrawlerVerdicts.h"

namespace defense {

struct CrawlerCacheHeader;
struct CrawlerCacheBucket;
struct CrawlerCacheEntry;

/// The verdicts on crawlers' addresses, in a memory block every process of the web server maps,
/// so that an address is looked up once for all of them. Keyed by the whole client address and
/// the crawler's set of domains; buckets of eight chosen by a keyed hash with a secret drawn when
/// the block is laid out. Lock-free atomic words only and no pointers: a process that dies half-way
/// through an update blocks nobody. A fixed number of entries: a full bucket gives up the verdict
/// that ends soonest, a verified crawler last, and never a pending mark (a claim finds no room
/// while its bucket holds only marks).
///
/// An entry is a pending mark (a lookup is under way: nobody else starts one), a verified crawler
/// (for kVerifiedFor) or a refused claim (for kNotVerifiedFor). A mark whose lookup never reports
/// ends after kPendingFor and may be claimed again.
///
/// The object is a view of the block local to each process: copy it freely; the block must
/// outlive it.
class CrawlerCache {
public:
    static constexpr std::size_t kBucketEntries = 8;
    static constexpr std::size_t kDefaultEntries = 16384;
    static constexpr Millis kVerifiedFor = 24 * 3600 * 1000;
    static constexpr Millis kNotVerifiedFor = 3600 * 1000;
    static constexpr Millis kPendingFor = 30 * 1000;

    /// Bytes of the block a cache of `entries` entries needs (at least one bucket), with the room
    /// to align it to a cache line.
    static std::size_t BytesFor(std::size_t entries);

    /// Lays out a fresh, empty cache in `block` with as many buckets as fit into `bytes`.
    static common::Result<CrawlerCache> Create(void* block, std::size_t bytes);

    /// Opens a cache that Create laid out in `block` (in this or another process).
    static common::Result<CrawlerCache> Attach(void* block, std::size_t bytes);

    std::size_t Capacity() const;

    /// The verdict on `address` for the domain set `domainsKey` at `now`: Unknown when there is
    /// none, or only a pending mark.
    CrawlerVerdict Find(const ClientAddress& address, std::uint64_t domainsKey, Millis now) const;

    /// Puts a pending mark on the pair; false (and nothing changed) when it has a verdict or a
    /// pending mark already. The caller that gets true must look the pair up and Record the
    /// verdict, or Release the mark.
    bool Claim(const ClientAddress& address, std::uint64_t domainsKey, Millis now);

    /// The verdict of a lookup, in place of the pair's mark (or in a new entry).
    void Record(const ClientAddress& address, std::uint64_t domainsKey, bool verified, Millis now);

    /// Drops the pair's pending mark (a lookup that will not run).
    void Release(const ClientAddress& address, std::uint64_t domainsKey);

private:
    CrawlerCache(CrawlerCacheBucket* buckets, std::uint64_t bucketCount, std::uint64_t key0,
                 std::uint64_t key1);

    struct Key;
    Key MakeKey(const ClientAddress& address, std::uint64_t domainsKey) const;
    CrawlerCacheBucket& BucketOf(const Key& key) const;
    /// Writes `key` into a free or given-up entry of its bucket and leaves it claimed (its key
    /// readable, its state not yet settled); the entry's index and its meta, or kBucketEntries
    /// when another process raced for the entry, or when the bucket has no entry to give (`full`).
    std::size_t Insert(const Key& key, Millis now, std::uint64_t& meta, bool& full) const;
    /// True when another entry of the bucket holds `key` and this claim (at `own`) gives way.
    bool GivesWay(CrawlerCacheBucket& bucket, const Key& key, std::size_t own, Millis now) const;

    // The layout and the hash key are copied here when the view is made and never read from the
    // block again: every process of the server can write the block.
    CrawlerCacheBucket* buckets_;
    std::uint64_t bucketCount_;
    std::uint64_t hashKey0_;
    std::uint64_t hashKey1_;
};

}  // namespace defense
