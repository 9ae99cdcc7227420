#include "defense/CrawlerCache.h"
#include "defense/SharedBlock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <thread>

#include "defense/KeyedHash.h"

namespace defense {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

struct alignas(64) CrawlerCacheHeader {
    // Written once by Create before any other process maps the block; read-only afterwards.
    std::uint64_t magic = 0;
    std::uint32_t version = 0;
    std::uint32_t bucketBytes = 0;
    std::uint64_t bucketCount = 0;
    std::uint64_t hashKey0 = 0;
    std::uint64_t hashKey1 = 0;
};

// One address and domain set. `meta` says how far the other words can be trusted. Its sequence
// counts the entry's rewrites in steps of four: settled (0 mod 4), key being written (1: the key
// words are not to be read), key written but the claim not yet settled (3). A reader that sees the
// same readable `meta` before and after reading the key words has read one whole key.
struct CrawlerCacheEntry {
    // sequence (30 bits) | state (2) | end of the state, seconds of the monotonic clock mod 2^32 (32)
    std::atomic<std::uint64_t> meta{0};
    std::array<std::atomic<std::uint64_t>, 2> address{};
    std::atomic<std::uint64_t> domains{0};
};

struct alignas(64) CrawlerCacheBucket {
    std::array<CrawlerCacheEntry, CrawlerCache::kBucketEntries> entries{};
};

static_assert(sizeof(CrawlerCacheEntry) == 32);
static_assert(sizeof(CrawlerCacheHeader) == 64);

struct CrawlerCache::Key {
    std::uint64_t address0 = 0;
    std::uint64_t address1 = 0;
    std::uint64_t domains = 0;
};

namespace {

constexpr std::uint64_t kMagic = 0x3152574344435354ULL;  // "TSCDCWR1"
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kAlignment = kSharedBlockAlignment;

constexpr std::uint32_t kEmpty = 0;
constexpr std::uint32_t kPending = 1;
constexpr std::uint32_t kVerified = 2;
constexpr std::uint32_t kNotVerified = 3;

constexpr int kSequenceShift = 34;
constexpr int kReadAttempts = 8;
constexpr int kInsertAttempts = 16;
// How long a claim waits for another process to finish writing an entry of the same bucket.
constexpr int kWriterSpins = 64;
constexpr int kWriterYields = 64;

std::uint64_t Sequence(std::uint64_t meta) {
    return meta >> kSequenceShift;
}
bool BeingWritten(std::uint64_t meta) {
    return Sequence(meta) % 4 == 1;
}
bool Claiming(std::uint64_t meta) {
    return Sequence(meta) % 4 == 3;
}
std::uint32_t State(std::uint64_t meta) {
    return static_cast<std::uint32_t>(meta >> 32) & 3;
}
std::uint64_t MakeMeta(std::uint64_t sequence, std::uint32_t state, std::uint32_t end) {
    return (sequence << kSequenceShift) | (std::uint64_t{state} << 32) | end;
}

std::uint32_t Seconds(Millis now) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::max<Millis>(now, 0)) / 1000);
}

std::uint32_t EndOf(std::uint32_t state, Millis now) {
    const Millis span = state == kVerified      ? CrawlerCache::kVerifiedFor
                        : state == kNotVerified ? CrawlerCache::kNotVerifiedFor
                                                : CrawlerCache::kPendingFor;
    return Seconds(now) + static_cast<std::uint32_t>(span / 1000);
}

// Seconds until the entry's state ends (> 0), or 0 when it has ended or the entry is empty. An end
// further ahead than any state lasts (give or take the hour by which a request's clock reading may
// precede another process's) was never written by this code: it counts as ended.
std::int32_t SecondsLeft(std::uint64_t meta, Millis now) {
    constexpr std::int32_t kLongest = static_cast<std::int32_t>(CrawlerCache::kVerifiedFor / 1000 + 3600);
    const auto left = static_cast<std::int32_t>(static_cast<std::uint32_t>(meta) - Seconds(now));
    return State(meta) == kEmpty || left <= 0 || left > kLongest ? 0 : left;
}

void Pause(int round) {
    if (round < kWriterSpins) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } else {
        std::this_thread::yield();
    }
}

// Stores `value` into a key word only while `meta` still holds this writer's mark: a writer held
// up past kPendingFor finds its entry taken by another and leaves it alone.
bool StoreWhileMarked(std::atomic<std::uint64_t>& word, std::uint64_t value,
                      const std::atomic<std::uint64_t>& meta, std::uint64_t mark) {
    std::uint64_t seen = word.load();
    while (meta.load() == mark) {
        if (word.compare_exchange_weak(seen, value)) {
            return true;
        }
    }
    return false;
}

// One consistent reading of an entry: its meta and, when the key could be read, its key.
struct Reading {
    std::uint64_t meta = 0;
    bool whole = false;  ///< the key below belongs to `meta`
    std::uint64_t address0 = 0;
    std::uint64_t address1 = 0;
    std::uint64_t domains = 0;
};

Reading Read(const CrawlerCacheEntry& entry) {
    Reading r;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        r.meta = entry.meta.load();
        if (BeingWritten(r.meta)) {
            return r;
        }
        r.address0 = entry.address[0].load();
        r.address1 = entry.address[1].load();
        r.domains = entry.domains.load();
        if (entry.meta.load() == r.meta) {
            r.whole = true;
            return r;
        }
    }
    return r;
}

// Reads an entry, waiting a little while another process writes its key.
Reading ReadSettling(const CrawlerCacheEntry& entry, Millis now) {
    Reading r = Read(entry);
    for (int round = 0; !r.whole && BeingWritten(r.meta) && SecondsLeft(r.meta, now) > 0 &&
                        round < kWriterSpins + kWriterYields;
         ++round) {
        Pause(round);
        r = Read(entry);
    }
    return r;
}

bool Holds(const Reading& r, std::uint64_t address0, std::uint64_t address1, std::uint64_t domains) {
    return r.whole && r.address0 == address0 && r.address1 == address1 && r.domains == domains;
}

// The sequence of a new writing of an entry whose meta is `meta`: past any mark a dead writer
// left, and 1 mod 4.
std::uint64_t WritingSequence(std::uint64_t meta) {
    return ((Sequence(meta) + 3) & ~std::uint64_t{3}) + 1;
}

}  // namespace

CrawlerCache::CrawlerCache(CrawlerCacheBucket* buckets, std::uint64_t bucketCount, std::uint64_t key0,
                           std::uint64_t key1)
    : buckets_(buckets), bucketCount_(bucketCount), hashKey0_(key0), hashKey1_(key1) {}

std::size_t CrawlerCache::BytesFor(std::size_t entries) {
    constexpr std::size_t overhead = sizeof(CrawlerCacheHeader) + kAlignment - 1;
    const std::size_t buckets = std::max<std::size_t>(1, (entries + kBucketEntries - 1) / kBucketEntries);
    if (buckets > (std::numeric_limits<std::size_t>::max() - overhead) / sizeof(CrawlerCacheBucket)) {
        return std::numeric_limits<std::size_t>::max();
    }
    return overhead + buckets * sizeof(CrawlerCacheBucket);
}

common::Result<CrawlerCache> CrawlerCache::Create(void* block, std::size_t bytes) {
    unsigned char* start = nullptr;
    std::size_t usable = 0;
    if (!AlignBlock(block, bytes, start, usable) ||
        usable < sizeof(CrawlerCacheHeader) + sizeof(CrawlerCacheBucket)) {
        return common::Failure{"the crawler verdicts' memory block is too small"};
    }
    std::array<std::uint64_t, 2> secret{};
    try {
        std::random_device random;
        for (auto& word : secret) {
            word = (std::uint64_t{random()} << 32) ^ random();
        }
    } catch (const std::exception& error) {
        return common::Failure{std::string("no random source for the crawler verdicts' key: ") +
                               error.what()};
    }
    const std::size_t bucketCount = (usable - sizeof(CrawlerCacheHeader)) / sizeof(CrawlerCacheBucket);
    auto* header = new (start) CrawlerCacheHeader{};
    header->magic = kMagic;
    header->version = kVersion;
    header->bucketBytes = sizeof(CrawlerCacheBucket);
    header->bucketCount = bucketCount;
    header->hashKey0 = secret[0];
    header->hashKey1 = secret[1];
    auto* buckets = new (start + sizeof(CrawlerCacheHeader)) CrawlerCacheBucket[bucketCount]{};
    return CrawlerCache(buckets, bucketCount, secret[0], secret[1]);
}

common::Result<CrawlerCache> CrawlerCache::Attach(void* block, std::size_t bytes) {
    unsigned char* start = nullptr;
    std::size_t usable = 0;
    if (!AlignBlock(block, bytes, start, usable) || usable < sizeof(CrawlerCacheHeader)) {
        return common::Failure{"the crawler verdicts' memory block is too small"};
    }
    const auto* header = std::launder(reinterpret_cast<const CrawlerCacheHeader*>(start));
    // The copy is what is checked and used: the block may change after this read.
    const CrawlerCacheHeader copy = *header;
    if (copy.magic != kMagic || copy.version != kVersion || copy.bucketBytes != sizeof(CrawlerCacheBucket) ||
        copy.bucketCount == 0 ||
        copy.bucketCount > (usable - sizeof(CrawlerCacheHeader)) / sizeof(CrawlerCacheBucket)) {
        return common::Failure{"the memory block holds no crawler verdicts of this version"};
    }
    return CrawlerCache(
        std::launder(reinterpret_cast<CrawlerCacheBucket*>(start + sizeof(CrawlerCacheHeader))),
        copy.bucketCount, copy.hashKey0, copy.hashKey1);
}

std::size_t CrawlerCache::Capacity() const {
    return bucketCount_ * kBucketEntries;
}

CrawlerCache::Key CrawlerCache::MakeKey(const ClientAddress& address, std::uint64_t domainsKey) const {
    Key key;
    std::memcpy(&key.address0, address.bytes.data(), 8);
    std::memcpy(&key.address1, address.bytes.data() + 8, 8);
    key.domains = domainsKey;
    return key;
}

CrawlerCacheBucket& CrawlerCache::BucketOf(const Key& key) const {
    const std::array<std::uint64_t, 3> words{key.address0, key.address1, key.domains};
    const std::uint64_t hash = KeyedHash({hashKey0_, hashKey1_}, words.data(), sizeof words);
    return buckets_[hash % bucketCount_];
}

CrawlerVerdict CrawlerCache::Find(const ClientAddress& address, std::uint64_t domainsKey, Millis now) const {
    const Key key = MakeKey(address, domainsKey);
    const CrawlerCacheBucket& bucket = BucketOf(key);
    for (const CrawlerCacheEntry& entry : bucket.entries) {
        const Reading r = Read(entry);
        if (!Holds(r, key.address0, key.address1, key.domains) || SecondsLeft(r.meta, now) == 0) {
            continue;
        }
        if (State(r.meta) == kVerified) {
            return CrawlerVerdict::Verified;
        }
        if (State(r.meta) == kNotVerified) {
            return CrawlerVerdict::NotVerified;
        }
    }
    return CrawlerVerdict::Unknown;
}

std::size_t CrawlerCache::Insert(const Key& key, Millis now, std::uint64_t& meta, bool& full) const {
    CrawlerCacheBucket& bucket = BucketOf(key);
    // The victim: an empty or ended entry, else the verdict that ends soonest, a verified crawler
    // last. A lookup's mark, and an entry another process is writing, are left alone until they
    // end: one lookup per address, and a flood of claims cannot start more than a bucket's worth.
    std::size_t victim = kBucketEntries;
    std::uint64_t victimMeta = 0;
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < kBucketEntries; ++i) {
        const std::uint64_t seen = bucket.entries[i].meta.load();
        const std::int32_t left = SecondsLeft(seen, now);
        if ((BeingWritten(seen) || Claiming(seen) || State(seen) == kPending) && left > 0) {
            continue;
        }
        const std::int64_t rank =
            left == 0 ? -1 : (State(seen) == kVerified ? std::int64_t{1} << 33 : 0) + left;
        if (rank < best) {
            best = rank;
            victim = i;
            victimMeta = seen;
        }
    }
    full = victim == kBucketEntries;
    if (full) {
        return kBucketEntries;
    }
    CrawlerCacheEntry& entry = bucket.entries[victim];
    const std::uint64_t writing = WritingSequence(victimMeta);
    const std::uint32_t end = EndOf(kPending, now);
    const std::uint64_t mark = MakeMeta(writing, kPending, end);
    std::uint64_t expected = victimMeta;
    if (!entry.meta.compare_exchange_strong(expected, mark) ||
        !StoreWhileMarked(entry.address[0], key.address0, entry.meta, mark) ||
        !StoreWhileMarked(entry.address[1], key.address1, entry.meta, mark) ||
        !StoreWhileMarked(entry.domains, key.domains, entry.meta, mark)) {
        return kBucketEntries;
    }
    expected = mark;
    meta = MakeMeta(writing + 2, kPending, end);
    if (!entry.meta.compare_exchange_strong(expected, meta)) {
        return kBucketEntries;
    }
    return victim;
}

bool CrawlerCache::GivesWay(CrawlerCacheBucket& bucket, const Key& key, std::size_t own, Millis now) const {
    // Two processes may claim the same new pair in two entries at once. Each looks at the others
    // once its key is readable: a settled entry of the pair, or an unsettled one before its own,
    // wins; an unsettled one after its own is waited for, since it gives way in turn. One that
    // stays unsettled past the wait may have looked before this entry existed and be about to win:
    // this claim gives way to it too (at worst nobody looks up now, and the next request asks).
    for (std::size_t j = 0; j < kBucketEntries; ++j) {
        if (j == own) {
            continue;
        }
        Reading r = ReadSettling(bucket.entries[j], now);
        for (int round = 0;
             j > own && Holds(r, key.address0, key.address1, key.domains) && Claiming(r.meta) &&
             SecondsLeft(r.meta, now) > 0 && round < kWriterSpins + kWriterYields;
             ++round) {
            Pause(round);
            r = Read(bucket.entries[j]);
        }
        if (Holds(r, key.address0, key.address1, key.domains) && SecondsLeft(r.meta, now) > 0) {
            return true;
        }
    }
    return false;
}

bool CrawlerCache::Claim(const ClientAddress& address, std::uint64_t domainsKey, Millis now) {
    const Key key = MakeKey(address, domainsKey);
    CrawlerCacheBucket& bucket = BucketOf(key);
    for (int attempt = 0; attempt < kInsertAttempts; ++attempt) {
        // Every entry of the pair first: any live one is a verdict or a lookup under way.
        std::size_t ended = kBucketEntries;
        std::uint64_t endedMeta = 0;
        for (std::size_t i = 0; i < kBucketEntries; ++i) {
            const Reading r = Read(bucket.entries[i]);
            if (!Holds(r, key.address0, key.address1, key.domains)) {
                continue;
            }
            if (SecondsLeft(r.meta, now) > 0) {
                return false;
            }
            // An ended entry of the pair is claimed again; one a claim died in is a victim for Insert.
            if (!Claiming(r.meta) && ended == kBucketEntries) {
                ended = i;
                endedMeta = r.meta;
            }
        }
        std::size_t own = ended;
        std::uint64_t claimed = MakeMeta(Sequence(endedMeta) + 3, kPending, EndOf(kPending, now));
        if (ended != kBucketEntries) {
            std::uint64_t expected = endedMeta;
            if (!bucket.entries[ended].meta.compare_exchange_strong(expected, claimed)) {
                Pause(attempt);
                continue;
            }
        } else {
            bool full = false;
            own = Insert(key, now, claimed, full);
            if (full) {
                return false;  // only marks and writers: the claimant asks again later
            }
            if (own == kBucketEntries) {
                Pause(attempt);
                continue;
            }
        }
        // Settled as the mark, or given up when a twin claim of the pair wins.
        const bool givesWay = GivesWay(bucket, key, own, now);
        const std::uint64_t settled = givesWay
                                          ? MakeMeta(Sequence(claimed) + 1, kEmpty, 0)
                                          : MakeMeta(Sequence(claimed) + 1, kPending, EndOf(kPending, now));
        return bucket.entries[own].meta.compare_exchange_strong(claimed, settled) && !givesWay;
    }
    return false;
}

void CrawlerCache::Record(const ClientAddress& address, std::uint64_t domainsKey, bool verified, Millis now) {
    const Key key = MakeKey(address, domainsKey);
    CrawlerCacheBucket& bucket = BucketOf(key);
    const std::uint32_t state = verified ? kVerified : kNotVerified;
    for (int attempt = 0; attempt < kInsertAttempts; ++attempt) {
        bool written = false;
        bool retry = false;
        for (CrawlerCacheEntry& entry : bucket.entries) {
            const Reading r = Read(entry);
            if (!Holds(r, key.address0, key.address1, key.domains) || Claiming(r.meta)) {
                continue;
            }
            std::uint64_t expected = r.meta;
            if (!entry.meta.compare_exchange_strong(expected,
                                                    MakeMeta(Sequence(r.meta), state, EndOf(state, now)))) {
                retry = true;
                break;
            }
            written = true;
        }
        if (retry) {
            continue;
        }
        if (written) {
            return;
        }
        std::uint64_t claimed = 0;
        bool full = false;
        const std::size_t own = Insert(key, now, claimed, full);
        if (full) {
            return;
        }
        if (own != kBucketEntries) {
            // A twin written meanwhile gets the same verdict, so neither has to give way.
            bucket.entries[own].meta.compare_exchange_strong(
                claimed, MakeMeta(Sequence(claimed) + 1, state, EndOf(state, now)));
            return;
        }
        Pause(attempt);
    }
}

void CrawlerCache::Release(const ClientAddress& address, std::uint64_t domainsKey) {
    const Key key = MakeKey(address, domainsKey);
    CrawlerCacheBucket& bucket = BucketOf(key);
    for (CrawlerCacheEntry& entry : bucket.entries) {
        const Reading r = Read(entry);
        if (Holds(r, key.address0, key.address1, key.domains) && !Claiming(r.meta) &&
            State(r.meta) == kPending) {
            std::uint64_t expected = r.meta;
            entry.meta.compare_exchange_strong(expected, MakeMeta(Sequence(r.meta), kEmpty, 0));
        }
    }
}

}  // namespace defense
