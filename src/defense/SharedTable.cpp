#include "defense/SharedTable.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <thread>

#include "defense/KeyedHash.h"

namespace defense {

// Every word of the block is a lock-free atomic, so it works between processes and cannot be left
// locked by a process that dies.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

struct alignas(64) TableHeader {
    // Written once by Create before any other process maps the table; read-only afterwards.
    std::uint64_t magic = 0;
    std::uint32_t version = 0;
    std::uint32_t bucketBytes = 0;
    std::uint64_t bucketCount = 0;
    std::uint64_t hashKey0 = 0;
    std::uint64_t hashKey1 = 0;
    std::uint64_t pageSeed = 0;
    std::atomic<std::uint64_t> refused{0};
};

// The state of one address (56 bytes). Every word but the page slots carries bits of its owner's
// tag, so an update by a request that still holds an address evicted meanwhile fails its
// compare-and-swap instead of landing on the next owner.
struct TableEntry {
    // owner (16 bits) | requests in progress (16) | last request began, in 64 ms units (32)
    std::atomic<std::uint64_t> activity{0};
    // owner (31 bits) | locked (1) | lock end, milliseconds modulo 2^32 (32)
    std::atomic<std::uint64_t> lock{0};
    // owner (31 bits) | ever logged (1) | last logged refusal, milliseconds modulo 2^32 (32)
    std::atomic<std::uint64_t> log{0};
    // page fingerprint (13 bits, never 0) | virtual schedule, 1/16 ms ticks modulo 2^19 (19); 0 = free
    std::array<std::atomic<std::uint32_t>, 8> pages{};
};

// Eight addresses: their keys share one cache line, so a lookup reads one line before the entry.
struct alignas(64) TableBucket {
    // 0 = free; the address's tag (low bits 11) once in use; the tag with bit 0 cleared while a
    // request is laying the entry out.
    std::array<std::atomic<std::uint64_t>, SharedTable::kBucketEntries> keys{};
    std::array<TableEntry, SharedTable::kBucketEntries> entries{};
};

static_assert(sizeof(TableBucket) == 64 * SharedTable::kBucketEntries,
              "an address takes 64 bytes of the table");
static_assert(sizeof(TableHeader) == 64);

struct SharedTable::Slot {
    std::atomic<std::uint64_t>* key = nullptr;
    TableEntry* entry = nullptr;
    std::uint64_t tag = 0;
};

namespace {

constexpr std::uint64_t kMagic = 0x3154434F43565354ULL;  // "TSVOCCT1"
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kAlignment = 64;

constexpr int kActivityShift = 6;  // 64 ms units
constexpr std::uint32_t kIdleUnits = SharedTable::kInProgressIdle >> kActivityShift;
// A lock or log time is read modulo 2^32 ms, so neither may reach further than 2^31 ms (24 days).
constexpr Millis kMaxSpan = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kSpanUnits = static_cast<std::uint32_t>(kMaxSpan >> kActivityShift);
// Page schedules count 1/16 ms ticks modulo 2^19 (32.7 s): up to 16 requests per millisecond, and
// a booking at most kMaxWindow ahead is told from one half the range behind.
constexpr int kTickShift = 4;
constexpr std::uint32_t kScheduleBits = 19;
constexpr std::uint32_t kScheduleMask = (1U << kScheduleBits) - 1;
constexpr std::uint32_t kMaxInProgress = 0xffff;
constexpr std::uint64_t kLockedBit = std::uint64_t{1} << 32;
// How much earlier one process's clock reading may be used than another's: a request's time is
// read when it begins, and it is counted within moments.
constexpr std::int32_t kClockSkew = 60'000;

// How long a request waits for another to finish laying out an entry before taking it as dead.
constexpr int kPendingSpins = 64;
constexpr int kPendingYields = 1'000;
constexpr int kFindAttempts = 64;

std::uint64_t Owner16(std::uint64_t tag) {
    return tag >> 48;
}
std::uint64_t Owner31(std::uint64_t tag) {
    return tag >> 33;
}
bool IsCommitted(std::uint64_t key) {
    return (key & 3) == 3;
}

struct Activity {
    std::uint32_t inProgress = 0;
    std::uint32_t lastUnit = 0;
    bool ours = false;
};

Activity DecodeActivity(std::uint64_t word, std::uint64_t tag) {
    return {static_cast<std::uint32_t>((word >> 32) & 0xffff), static_cast<std::uint32_t>(word),
            (word >> 48) == Owner16(tag)};
}

std::uint64_t EncodeActivity(std::uint64_t tag, std::uint32_t inProgress, std::uint32_t unit) {
    return (Owner16(tag) << 48) | (std::uint64_t{inProgress} << 32) | unit;
}

std::uint32_t Unit(Millis now) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now) >> kActivityShift);
}
std::uint32_t Low32(Millis now) {
    return static_cast<std::uint32_t>(now);
}

// Units of 64 ms from `lastUnit` to `now`; negative when another process's clock reading was a
// little later than this one's.
std::int32_t UnitsSince(std::uint32_t lastUnit, Millis now) {
    return static_cast<std::int32_t>(Unit(now) - lastUnit);
}

// The later of two unit stamps, so an early clock reading never moves an address back in time.
std::uint32_t LaterUnit(std::uint32_t lastUnit, Millis now) {
    return UnitsSince(lastUnit, now) > 0 ? Unit(now) : lastUnit;
}

// The signed distance from `from` to `to` on a clock that wraps at 2^bits.
std::int32_t WrappedDistance(std::uint32_t to, std::uint32_t from, std::uint32_t bits) {
    const std::uint32_t raw = (to - from) & (bits == 32 ? 0xffffffffU : (1U << bits) - 1);
    const std::uint32_t sign = 1U << (bits - 1);
    return raw & sign ? static_cast<std::int32_t>(static_cast<std::int64_t>(raw) - (std::int64_t{1} << bits))
                      : static_cast<std::int32_t>(raw);
}

// Milliseconds of the lock still to run (> 0), or 0 when the address is not locked. A lock older
// than the clock's wrap is recognised by the address having been idle for that long.
std::int32_t LockLeft(std::uint64_t lockWord, std::uint64_t activityWord, std::uint64_t tag, Millis now) {
    if ((lockWord >> 33) != Owner31(tag) || !(lockWord & kLockedBit)) {
        return 0;
    }
    const Activity activity = DecodeActivity(activityWord, tag);
    if (!activity.ours || UnitsSince(activity.lastUnit, now) >= static_cast<std::int32_t>(kSpanUnits)) {
        return 0;
    }
    return std::max(0, WrappedDistance(static_cast<std::uint32_t>(lockWord), Low32(now), 32));
}

std::uint64_t EncodeStamp(std::uint64_t tag, bool set, Millis time) {
    return (Owner31(tag) << 33) | (set ? kLockedBit : 0) | Low32(time);
}

std::uint32_t PageFingerprint(std::uint64_t pageKey, std::uint64_t seed) {
    // A keyed mix of the engine's page hash; only pages of one address are told apart by it.
    std::uint64_t x = pageKey ^ seed;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    x ^= x >> 31;
    const auto fingerprint = static_cast<std::uint32_t>(x >> (64 - (32 - kScheduleBits)));
    return fingerprint != 0 ? fingerprint : 1;
}

std::uint32_t Ticks(Millis now) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now) << kTickShift);
}

// Ticks of scheduled requests of one page slot still ahead of `now` (0 when drained).
std::int32_t PageLoad(std::uint32_t slot, Millis now) {
    const std::int32_t ahead =
        WrappedDistance(slot & kScheduleMask, Ticks(now) & kScheduleMask, kScheduleBits);
    return std::max(0, ahead);
}

std::uint32_t EncodePage(std::uint32_t fingerprint, Millis now, std::int64_t ahead) {
    return (fingerprint << kScheduleBits) |
           ((Ticks(now) + static_cast<std::uint32_t>(ahead)) & kScheduleMask);
}

void Pause(int round) {
    if (round < kPendingSpins) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } else {
        std::this_thread::yield();
    }
}

// Waits while another request lays out an entry under `pending`; one that does not finish in time
// died half-way, and its claim is dropped.
void WaitWhilePending(std::atomic<std::uint64_t>& key, std::uint64_t pending) {
    for (int round = 0; round < kPendingSpins + kPendingYields; ++round) {
        if (key.load() != pending) {
            return;
        }
        Pause(round);
    }
    std::uint64_t expected = pending;
    key.compare_exchange_strong(expected, 0);
}

// Writes `value` into a word of an entry being laid out, but only while the claim `pending` on
// it still stands: a request held up past WaitWhilePending's patience finds its claim dropped and
// the entry perhaps laid out and updated by another, which a plain store would overwrite. The
// word is read before the claim is checked, so a change made after the check fails the swap.
template <typename Word>
bool StoreWhileClaimed(std::atomic<Word>& word, Word value, const std::atomic<std::uint64_t>& key,
                       std::uint64_t pending) {
    Word seen = word.load();
    while (key.load() == pending) {
        if (word.compare_exchange_weak(seen, value)) {
            return true;
        }
    }
    return false;
}

Millis Clamp(Millis value, Millis low, Millis high) {
    return std::min(std::max(value, low), high);
}

}  // namespace

SharedTable::SharedTable(TableHeader* header, TableBucket* buckets)
    : header_(header),
      buckets_(buckets),
      bucketCount_(header->bucketCount),
      hashKey0_(header->hashKey0),
      hashKey1_(header->hashKey1),
      pageSeed_(header->pageSeed) {}

std::size_t SharedTable::BytesFor(std::size_t addresses) {
    constexpr std::size_t overhead = sizeof(TableHeader) + kAlignment - 1;
    const std::size_t buckets =
        std::max<std::size_t>(1, addresses / kBucketEntries + (addresses % kBucketEntries != 0));
    if (buckets > (std::numeric_limits<std::size_t>::max() - overhead) / sizeof(TableBucket)) {
        return std::numeric_limits<std::size_t>::max();
    }
    return overhead + buckets * sizeof(TableBucket);
}

namespace {

// The table's part of a block: aligned to a cache line, and how many bytes remain from there.
bool AlignBlock(void* block, std::size_t bytes, unsigned char*& start, std::size_t& usable) {
    if (block == nullptr) {
        return false;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const std::size_t skip = (kAlignment - address % kAlignment) % kAlignment;
    if (bytes < skip) {
        return false;
    }
    start = static_cast<unsigned char*>(block) + skip;
    usable = bytes - skip;
    return true;
}

}  // namespace

common::Result<SharedTable> SharedTable::Create(void* block, std::size_t bytes) {
    unsigned char* start = nullptr;
    std::size_t usable = 0;
    if (!AlignBlock(block, bytes, start, usable) || usable < sizeof(TableHeader) + sizeof(TableBucket)) {
        return common::Failure{"the counting table's memory block is too small"};
    }
    std::array<std::uint64_t, 3> secret{};
    try {
        std::random_device random;
        for (auto& word : secret) {
            word = (std::uint64_t{random()} << 32) ^ random();
        }
    } catch (const std::exception& error) {
        return common::Failure{std::string("no random source for the counting table's key: ") + error.what()};
    }
    const std::size_t bucketCount = (usable - sizeof(TableHeader)) / sizeof(TableBucket);
    auto* header = new (start) TableHeader{};
    header->magic = kMagic;
    header->version = kVersion;
    header->bucketBytes = sizeof(TableBucket);
    header->bucketCount = bucketCount;
    header->hashKey0 = secret[0];
    header->hashKey1 = secret[1];
    header->pageSeed = secret[2];
    auto* buckets = new (start + sizeof(TableHeader)) TableBucket[bucketCount]{};
    return SharedTable(header, buckets);
}

common::Result<SharedTable> SharedTable::Attach(void* block, std::size_t bytes) {
    unsigned char* start = nullptr;
    std::size_t usable = 0;
    if (!AlignBlock(block, bytes, start, usable) || usable < sizeof(TableHeader)) {
        return common::Failure{"the counting table's memory block is too small"};
    }
    auto* header = std::launder(reinterpret_cast<TableHeader*>(start));
    // The view's copy of the layout is what is checked: the block may change after this read.
    const SharedTable table(header,
                            std::launder(reinterpret_cast<TableBucket*>(start + sizeof(TableHeader))));
    if (header->magic != kMagic || header->version != kVersion ||
        header->bucketBytes != sizeof(TableBucket) || table.bucketCount_ == 0 ||
        table.bucketCount_ > (usable - sizeof(TableHeader)) / sizeof(TableBucket)) {
        return common::Failure{"the memory block holds no counting table of this version"};
    }
    return table;
}

std::size_t SharedTable::Capacity() const {
    return bucketCount_ * kBucketEntries;
}

SharedTable::Slot SharedTable::Find(const ClientAddress& client, Millis now, bool insert) const {
    const std::uint64_t hash = KeyedHash({hashKey0_, hashKey1_}, client.bytes.data(), client.bytes.size());
    const std::uint64_t tag = hash | 3;
    const std::uint64_t pending = tag ^ 1;
    TableBucket& bucket = buckets_[hash % bucketCount_];
    const auto found = [&](std::size_t i) { return Slot{&bucket.keys[i], &bucket.entries[i], tag}; };

    for (int attempt = 0; attempt < kFindAttempts; ++attempt) {
        std::array<std::uint64_t, kBucketEntries> keys{};
        std::size_t pendingAt = kBucketEntries;
        for (std::size_t i = 0; i < kBucketEntries; ++i) {
            keys[i] = bucket.keys[i].load();
            if (keys[i] == tag) {
                return found(i);
            }
            if (keys[i] == pending && pendingAt == kBucketEntries) {
                pendingAt = i;
            }
        }
        if (!insert) {
            return {};
        }
        if (pendingAt != kBucketEntries) {
            WaitWhilePending(bucket.keys[pendingAt], pending);
            continue;
        }

        // The victim: a free entry, else the stalest; a locked address counts as fresh until its
        // lock ends, so a flood of new addresses does not free the ones it locked.
        std::size_t victim = kBucketEntries;
        std::int64_t stalest = std::numeric_limits<std::int64_t>::max();
        for (std::size_t i = 0; i < kBucketEntries && stalest != std::numeric_limits<std::int64_t>::min();
             ++i) {
            if (keys[i] == 0) {
                victim = i;
                stalest = std::numeric_limits<std::int64_t>::min();
            } else if (IsCommitted(keys[i])) {
                const std::uint64_t activity = bucket.entries[i].activity.load(std::memory_order_relaxed);
                const std::uint64_t lock = bucket.entries[i].lock.load(std::memory_order_relaxed);
                std::int64_t freshness = -UnitsSince(static_cast<std::uint32_t>(activity), now);
                if (const std::int32_t left = LockLeft(lock, activity, keys[i], now); left > 0) {
                    freshness = std::max<std::int64_t>(freshness, left >> kActivityShift);
                }
                if (freshness < stalest) {
                    stalest = freshness;
                    victim = i;
                }
            }
        }
        if (victim == kBucketEntries) {
            Pause(attempt);  // every entry is being laid out by someone else
            continue;
        }
        std::uint64_t expected = keys[victim];
        if (!bucket.keys[victim].compare_exchange_strong(expected, pending)) {
            continue;
        }

        // Two requests of one new address may claim two entries at once. The claims are visible to
        // each other in order: a request that sees another's finished entry uses it, one that sees
        // an unfinished claim at a lower index yields to it, and one at a higher index is awaited.
        bool yielded = false;
        for (bool settled = false; !settled && !yielded;) {
            settled = true;
            for (std::size_t j = 0; j < kBucketEntries; ++j) {
                if (j == victim) {
                    continue;
                }
                const std::uint64_t other = bucket.keys[j].load();
                if (other == tag || (other == pending && j < victim)) {
                    std::uint64_t mine = pending;
                    bucket.keys[victim].compare_exchange_strong(mine, 0);
                    if (other == tag) {
                        return found(j);
                    }
                    yielded = true;
                    break;
                }
                if (other == pending) {
                    WaitWhilePending(bucket.keys[j], pending);
                    settled = false;
                    break;
                }
            }
        }
        if (yielded) {
            continue;
        }

        TableEntry& entry = bucket.entries[victim];
        const std::atomic<std::uint64_t>& key = bucket.keys[victim];
        bool laidOut = StoreWhileClaimed(entry.activity, EncodeActivity(tag, 0, Unit(now)), key, pending) &&
                       StoreWhileClaimed(entry.lock, EncodeStamp(tag, false, 0), key, pending) &&
                       StoreWhileClaimed(entry.log, EncodeStamp(tag, false, 0), key, pending);
        for (auto& page : entry.pages) {
            laidOut = laidOut && StoreWhileClaimed(page, std::uint32_t{0}, key, pending);
        }
        if (!laidOut) {
            continue;  // taken for dead meanwhile: the entry may already be someone else's
        }
        std::uint64_t mine = pending;
        if (bucket.keys[victim].compare_exchange_strong(mine, tag)) {
            return found(victim);
        }
        // Another request took this claim for dead while this one was held up: start again.
    }
    return {};
}

AdmitResult SharedTable::Admit(const ClientAddress& client, std::uint64_t pageKey, Millis now,
                               const Limits& limits) {
    now = std::max<Millis>(now, 0);
    const Millis lockout = Clamp(limits.lockout, 0, kMaxSpan);

    for (int attempt = 0; attempt < kFindAttempts; ++attempt) {
        const Slot slot = Find(client, now, true);
        if (slot.entry == nullptr) {
            break;
        }
        TableEntry& entry = *slot.entry;
        const std::uint64_t tag = slot.tag;
        const auto stillOurs = [&] { return slot.key->load() == tag; };

        // A lock first: a locked address is refused without counting and without a new stamp, so
        // when a lock longer than the window ends, its bookings from before are cleared as those of
        // a quiet window. (A running lock keeps the entry from eviction by itself.)
        std::uint64_t activity = entry.activity.load();
        std::uint64_t lockWord = entry.lock.load();
        if (const std::int32_t left = LockLeft(lockWord, activity, tag, now); left > 0) {
            return {Admission::Locked, now + left};
        }
        if ((lockWord & kLockedBit) && (lockWord >> 33) == Owner31(tag)) {
            // The lock has ended: its end, kept modulo 2^32 ms, must not come round again while
            // the address stays active. A lock set meanwhile makes this fail, as it should.
            entry.lock.compare_exchange_strong(lockWord, EncodeStamp(tag, false, 0));
        }

        const auto lockNow = [&](Admission reason) -> AdmitResult {
            const std::uint64_t locked = EncodeStamp(tag, true, now + lockout);
            std::uint64_t word = entry.lock.load();
            while (true) {
                if ((word >> 33) != Owner31(tag) || !stillOurs()) {
                    // The entry went to another address meanwhile: refuse this request, leave its lock alone.
                    return {reason, now + lockout};
                }
                if (const std::int32_t left = LockLeft(word, entry.activity.load(), tag, now); left > 0) {
                    return {Admission::Locked, now + left};
                }
                if (entry.lock.compare_exchange_weak(word, locked)) {
                    return {reason, now + lockout};
                }
            }
        };

        // Requests in progress.
        bool overInProgress = false;
        bool idle = false;
        bool evicted = false;
        const Millis window = Clamp(limits.window, 1, kMaxWindow);
        while (true) {
            if (!stillOurs()) {
                evicted = true;
                break;
            }
            Activity decoded = DecodeActivity(activity, tag);
            idle =
                !decoded.ours || UnitsSince(decoded.lastUnit, now) >= static_cast<std::int32_t>(kIdleUnits);
            if (idle) {
                decoded.inProgress = 0;  // a worker that died mid-request never finished it
            }
            // No request for a whole window: every booking has run out. They are cleared before
            // the request is stamped, so a request that sees the new stamp never reads a booking
            // old enough for its clock to have wrapped.
            if (!decoded.ours ||
                UnitsSince(decoded.lastUnit, now) > static_cast<std::int32_t>(window >> kActivityShift)) {
                for (auto& page : entry.pages) {
                    page.store(0);
                }
            }
            // The count stops at its field's largest value, so a higher limit is held there.
            overInProgress = limits.maxInProgress > 0 &&
                             decoded.inProgress >= std::min(limits.maxInProgress, kMaxInProgress);
            const std::uint32_t counted =
                overInProgress ? decoded.inProgress : std::min(decoded.inProgress + 1, kMaxInProgress);
            const std::uint32_t stamp = idle ? Unit(now) : LaterUnit(decoded.lastUnit, now);
            if (entry.activity.compare_exchange_weak(activity, EncodeActivity(tag, counted, stamp))) {
                break;
            }
        }
        if (evicted) {
            continue;
        }
        if (overInProgress) {
            return lockNow(Admission::LockedByInProgress);
        }

        if (limits.maxPerPage > 0 && !CountPage(entry, pageKey, now, limits)) {
            std::uint64_t word = entry.activity.load();
            while (true) {
                const Activity decoded = DecodeActivity(word, tag);
                if (!decoded.ours || decoded.inProgress == 0 ||
                    entry.activity.compare_exchange_weak(
                        word, EncodeActivity(tag, decoded.inProgress - 1, decoded.lastUnit))) {
                    break;
                }
            }
            return lockNow(Admission::LockedByRate);
        }
        return {Admission::Admitted, 0};
    }
    // The table could not make room (every entry stuck being laid out): let the request through
    // rather than refuse an address nothing is known about.
    return {Admission::Admitted, 0};
}

bool SharedTable::CountPage(TableEntry& entry, std::uint64_t pageKey, Millis now,
                            const Limits& limits) const {
    // A virtual schedule per page: each request books `interval` ticks after the later of now and
    // the last booking; a booking more than maxPerPage intervals ahead is over the limit. The
    // interval is rounded down to a tick, so the burst is exact and the rate never stricter.
    const Millis window = Clamp(limits.window, 1, kMaxWindow) << kTickShift;
    const Millis perPage = std::min<Millis>(limits.maxPerPage, window);
    const Millis interval = window / perPage;
    const Millis burst = interval * perPage;
    const std::uint32_t fingerprint = PageFingerprint(pageKey, pageSeed_);

    while (true) {
        std::array<std::uint32_t, kBucketEntries> slots{};
        std::size_t match = kBucketEntries;
        std::size_t free = kBucketEntries;
        std::size_t leastLoaded = 0;
        std::int32_t leastLoad = std::numeric_limits<std::int32_t>::max();
        for (std::size_t i = 0; i < slots.size(); ++i) {
            slots[i] = entry.pages[i].load();
            if (slots[i] == 0) {
                free = std::min(free, i);
                leastLoad = 0;
                leastLoaded = i;
                continue;
            }
            if ((slots[i] >> kScheduleBits) == fingerprint) {
                match = std::min(match, i);
                continue;
            }
            const std::int32_t load = PageLoad(slots[i], now);
            if (load == 0) {
                // Drained slots are freed as soon as they are seen: a schedule read modulo 2^19 ticks
                // must not outlive its page by minutes. The lowest free slot goes first, so racing
                // requests of one new page pick the same slot and only one of them claims it.
                if (entry.pages[i].compare_exchange_strong(slots[i], 0)) {
                    slots[i] = 0;
                    free = std::min(free, i);
                }
            }
            if (load < leastLoad) {
                leastLoad = load;
                leastLoaded = i;
            }
        }
        std::size_t target = match;
        Millis ahead = 0;
        if (match != kBucketEntries) {
            ahead = PageLoad(slots[match], now);
        } else if (free != kBucketEntries) {
            target = free;
        } else {
            // Busy on more pages than there are slots: the new page inherits the least loaded
            // slot's bookings, so a flood spread over many pages is still counted.
            target = leastLoaded;
            ahead = leastLoad;
        }
        if (ahead + interval > burst) {
            return false;
        }
        if (entry.pages[target].compare_exchange_weak(slots[target],
                                                      EncodePage(fingerprint, now, ahead + interval))) {
            return true;
        }
    }
}

Millis SharedTable::LockedUntil(const ClientAddress& client, Millis now) {
    now = std::max<Millis>(now, 0);
    const Slot slot = Find(client, now, false);
    if (slot.entry == nullptr) {
        return 0;
    }
    const std::int32_t left = LockLeft(slot.entry->lock.load(), slot.entry->activity.load(), slot.tag, now);
    return left > 0 ? now + left : 0;
}

void SharedTable::Finish(const ClientAddress& client) {
    const Slot slot = Find(client, 0, false);
    if (slot.entry == nullptr) {
        return;
    }
    std::uint64_t word = slot.entry->activity.load();
    while (slot.key->load() == slot.tag) {
        const Activity decoded = DecodeActivity(word, slot.tag);
        if (!decoded.ours || decoded.inProgress == 0) {
            return;
        }
        if (slot.entry->activity.compare_exchange_weak(
                word, EncodeActivity(slot.tag, decoded.inProgress - 1, decoded.lastUnit))) {
            return;
        }
    }
}

bool SharedTable::ClaimLogRecord(const ClientAddress& client, Millis now, Millis period) {
    now = std::max<Millis>(now, 0);
    period = Clamp(period, 0, kMaxSpan);
    const Slot slot = Find(client, now, true);
    if (slot.entry == nullptr) {
        return true;
    }
    std::uint64_t word = slot.entry->log.load();
    while (slot.key->load() == slot.tag) {
        const bool ours = (word >> 33) == Owner31(slot.tag) && (word & kLockedBit);
        const std::int32_t since = WrappedDistance(Low32(now), static_cast<std::uint32_t>(word), 32);
        // A little below 0: claimed by a process whose clock read later. Far below: a claim so
        // old that its time, kept modulo 2^32 ms, has wrapped.
        if (ours && since < period && since > -kClockSkew) {
            return false;
        }
        if (slot.entry->log.compare_exchange_weak(word, EncodeStamp(slot.tag, true, now))) {
            return true;
        }
    }
    return false;
}

void SharedTable::CountRefusal() {
    header_->refused.fetch_add(1, std::memory_order_relaxed);
}

StoreFigures SharedTable::Figures(Millis now) const {
    now = std::max<Millis>(now, 0);
    StoreFigures figures;
    figures.capacity = Capacity();
    figures.refusedRequests = header_->refused.load(std::memory_order_relaxed);
    for (std::size_t b = 0; b < bucketCount_; ++b) {
        const TableBucket& bucket = buckets_[b];
        for (std::size_t i = 0; i < kBucketEntries; ++i) {
            const std::uint64_t key = bucket.keys[i].load(std::memory_order_relaxed);
            if (!IsCommitted(key)) {
                continue;
            }
            ++figures.trackedAddresses;
            const TableEntry& entry = bucket.entries[i];
            if (LockLeft(entry.lock.load(std::memory_order_relaxed),
                         entry.activity.load(std::memory_order_relaxed), key, now) > 0) {
                ++figures.lockedAddresses;
            }
        }
    }
    return figures;
}

}  // namespace defense
