#include "defense/SharedTable.h"
#include "defense/SharedBlock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <thread>

#include "defense/CountingRule.h"
#include "defense/KeyedHash.h"
#include "defense/TableWords.h"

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
    std::atomic<std::uint64_t> evictions{0};
};

// The state of one address (56 bytes); TableWords.h says what each word holds.
struct TableEntry {
    static constexpr std::size_t kPageSlots = 8;
    std::atomic<std::uint64_t> activity{0};  // words::Activity
    std::atomic<std::uint64_t> lock{0};      // a stamp: the end of the lock
    std::atomic<std::uint64_t> log{0};       // a stamp: the last logged refusal
    std::array<std::atomic<std::uint32_t>, kPageSlots> pages{};
};

// Eight addresses: their keys share one cache line, so a lookup reads one line before the entry.
struct alignas(64) TableBucket {
    std::array<std::atomic<std::uint64_t>, SharedTable::kBucketEntries> keys{};  // key words
    std::array<TableEntry, SharedTable::kBucketEntries> entries{};
};

static_assert(sizeof(TableBucket) == 64 * SharedTable::kBucketEntries,
              "an address takes 64 bytes of the table");
static_assert(sizeof(TableHeader) == 64);

struct SharedTable::Slot {
    std::atomic<std::uint64_t>* key = nullptr;
    TableEntry* entry = nullptr;
    std::uint64_t committed = 0;  ///< the address's committed key
};

namespace {

constexpr std::uint64_t kMagic = 0x3154434F43565354ULL;  // "TSVOCCT1"
// 2: requests in progress are no longer forgotten after a quiet minute, so a table whose counts
// were kept by that rule is not carried on.
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kAlignment = kSharedBlockAlignment;

// How long a request waits for another to finish laying out an entry before taking it as dead.
constexpr int kPendingSpins = 64;
constexpr int kPendingYields = 1'000;
constexpr int kFindAttempts = 64;

// Ranks an entry that is locked or has requests in progress above every other: see EvictionRank.
constexpr std::int64_t kProtectedRank = std::int64_t{1} << 40;
constexpr std::int64_t kNoCandidate = std::numeric_limits<std::int64_t>::max();

// How readily an entry gives up its place to a new address; the lowest goes. A free entry
// first, then the address idle longest. One that is locked or has requests in progress counts as
// fresh, so a flood of new addresses frees neither the addresses it locked nor those it keeps
// busy; when every entry is so, the one idle longest or whose lock ends soonest goes.
std::int64_t EvictionRank(std::uint64_t key, const TableEntry& entry, Millis now) {
    switch (words::StateOfKey(key)) {
        case words::KeyState::Free:
            return std::numeric_limits<std::int64_t>::min();
        case words::KeyState::Claimed:
            return kNoCandidate;
        case words::KeyState::Committed:
            break;
    }
    const std::uint64_t activityWord = entry.activity.load(std::memory_order_relaxed);
    const words::Activity activity = words::DecodeActivity(activityWord, key);
    std::int64_t freshness = -words::UnitsSince(activity.lastUnit, now);
    const Millis lockEnd =
        words::LockEndOf(entry.lock.load(std::memory_order_relaxed), activityWord, key, now);
    const bool locked = rule::IsLocked(lockEnd, now);
    if (!locked && !(activity.ours && activity.inProgress > 0)) {
        return freshness;
    }
    if (locked) {
        freshness = std::max<std::int64_t>(freshness, (lockEnd - now) >> words::kUnitShift);
    }
    return kProtectedRank + freshness;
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
    key.compare_exchange_strong(expected, words::kFreeKey);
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

// Ends one request counted in progress in an entry, while the entry is still the address's.
void EndRequest(const std::atomic<std::uint64_t>& key, std::atomic<std::uint64_t>& activityWord,
                std::uint64_t committed) {
    std::uint64_t word = activityWord.load();
    while (key.load() == committed) {
        const words::Activity activity = words::DecodeActivity(word, committed);
        if (!activity.ours || activity.inProgress == 0) {
            return;
        }
        if (activityWord.compare_exchange_weak(
                word,
                words::EncodeActivity(committed, rule::EndRequest(activity.inProgress), activity.lastUnit))) {
            return;
        }
    }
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

common::Result<SharedTable> SharedTable::Create(void* block, std::size_t bytes) {
    Secret secret{};
    try {
        std::random_device random;
        for (auto& word : secret) {
            word = (std::uint64_t{random()} << 32) ^ random();
        }
    } catch (const std::exception& error) {
        return common::Failure{std::string("no random source for the counting table's key: ") + error.what()};
    }
    return LayOut(block, bytes, secret);
}

common::Result<SharedTable> SharedTable::LayOut(void* block, std::size_t bytes, const Secret& secret) {
    unsigned char* start = nullptr;
    std::size_t usable = 0;
    if (!AlignBlock(block, bytes, start, usable) || usable < sizeof(TableHeader) + sizeof(TableBucket)) {
        return common::Failure{"the counting table's memory block is too small"};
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
    const std::uint64_t committed = words::CommittedKey(hash);
    const std::uint64_t claimed = words::ClaimedKey(committed);
    TableBucket& bucket = buckets_[hash % bucketCount_];
    const auto found = [&](std::size_t i) { return Slot{&bucket.keys[i], &bucket.entries[i], committed}; };

    for (int attempt = 0; attempt < kFindAttempts; ++attempt) {
        std::array<std::uint64_t, kBucketEntries> keys{};
        std::size_t claimedAt = kBucketEntries;
        for (std::size_t i = 0; i < kBucketEntries; ++i) {
            keys[i] = bucket.keys[i].load();
            if (keys[i] == committed) {
                return found(i);
            }
            if (keys[i] == claimed && claimedAt == kBucketEntries) {
                claimedAt = i;
            }
        }
        if (!insert) {
            return {};
        }
        if (claimedAt != kBucketEntries) {
            WaitWhilePending(bucket.keys[claimedAt], claimed);
            continue;
        }

        std::size_t victim = kBucketEntries;
        std::int64_t lowest = kNoCandidate;
        for (std::size_t i = 0; i < kBucketEntries && lowest != std::numeric_limits<std::int64_t>::min();
             ++i) {
            if (const std::int64_t rank = EvictionRank(keys[i], bucket.entries[i], now); rank < lowest) {
                lowest = rank;
                victim = i;
            }
        }
        if (victim == kBucketEntries) {
            Pause(attempt);  // every entry is being laid out by someone else
            continue;
        }
        std::uint64_t expected = keys[victim];
        if (!bucket.keys[victim].compare_exchange_strong(expected, claimed)) {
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
                if (other == committed || (other == claimed && j < victim)) {
                    std::uint64_t mine = claimed;
                    bucket.keys[victim].compare_exchange_strong(mine, words::kFreeKey);
                    if (other == committed) {
                        return found(j);
                    }
                    yielded = true;
                    break;
                }
                if (other == claimed) {
                    WaitWhilePending(bucket.keys[j], claimed);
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
        bool laidOut =
            StoreWhileClaimed(entry.activity, words::EncodeActivity(committed, 0, words::UnitOf(now)), key,
                              claimed) &&
            StoreWhileClaimed(entry.lock, words::EmptyStamp(committed), key, claimed) &&
            StoreWhileClaimed(entry.log, words::EmptyStamp(committed), key, claimed);
        for (auto& page : entry.pages) {
            laidOut = laidOut && StoreWhileClaimed(page, words::kFreePage, key, claimed);
        }
        if (!laidOut) {
            continue;  // taken for dead meanwhile: the entry may already be someone else's
        }
        std::uint64_t mine = claimed;
        if (bucket.keys[victim].compare_exchange_strong(mine, committed)) {
            if (words::StateOfKey(keys[victim]) == words::KeyState::Committed) {
                header_->evictions.fetch_add(1, std::memory_order_relaxed);
            }
            return found(victim);
        }
        // Another request took this claim for dead while this one was held up: start again.
    }
    return {};
}

AdmitResult SharedTable::Admit(const ClientAddress& client, std::uint64_t pageKey, Millis now,
                               const Limits& limits) {
    now = std::max<Millis>(now, 0);
    for (int attempt = 0; attempt < kFindAttempts; ++attempt) {
        const Slot slot = Find(client, now, true);
        if (slot.entry == nullptr) {
            break;
        }
        TableEntry& entry = *slot.entry;
        const std::uint64_t key = slot.committed;
        const auto stillOurs = [&] { return slot.key->load() == key; };

        // The rule's order. A running lock first: a locked address is refused without counting
        // and without a new stamp, so when a lock longer than the window ends, its bookings from
        // before are cleared as those of a quiet window.
        std::uint64_t activityWord = entry.activity.load();
        std::uint64_t lockWord = entry.lock.load();
        if (const Millis end = words::LockEndOf(lockWord, activityWord, key, now); rule::IsLocked(end, now)) {
            return {Admission::Locked, end};
        }
        if (const words::Stamp lock = words::DecodeStamp(lockWord, key); lock.ours && lock.set) {
            // The lock has ended: its end, kept modulo 2^32 ms, must not come round again while
            // the address stays active. A lock set meanwhile makes this fail, as it should.
            entry.lock.compare_exchange_strong(lockWord, words::EmptyStamp(key));
        }

        // Exactly one of many racing requests over a limit sets the lock; the others find it set.
        const auto lockNow = [&](Admission reason) -> AdmitResult {
            const Millis end = rule::LockEnd(now, limits);
            std::uint64_t word = entry.lock.load();
            while (true) {
                if (!words::DecodeStamp(word, key).ours || !stillOurs()) {
                    // The entry went to another address meanwhile: refuse this request, leave its lock alone.
                    return {reason, end};
                }
                if (const Millis running = words::LockEndOf(word, entry.activity.load(), key, now);
                    rule::IsLocked(running, now)) {
                    return {Admission::Locked, running};
                }
                if (entry.lock.compare_exchange_weak(word, words::EncodeStamp(key, end))) {
                    return {reason, end};
                }
            }
        };

        // Then requests in progress. A booking reaches at most a window past its request, and a
        // stamp is that request's time rounded down to a unit: once a window and a unit have passed
        // since the last stamp, every booking of the address has run out.
        const std::int64_t quietUnits =
            (std::clamp<Millis>(limits.window, 1, rule::kMaxWindow) >> words::kUnitShift) + 1;
        rule::InProgressStep begun;
        bool evicted = false;
        bool newUnit = true;
        while (true) {
            if (!stillOurs()) {
                evicted = true;
                break;
            }
            words::Activity activity = words::DecodeActivity(activityWord, key);
            const bool quiet = !activity.ours || words::UnitsSince(activity.lastUnit, now) > quietUnits;
            newUnit = !activity.ours || words::UnitsSince(activity.lastUnit, now) > 0;
            if (!activity.ours) {
                activity = {true, 0, words::UnitOf(now)};  // not this address's word: nothing to go on
            }
            // Bookings of a quiet address are cleared before the request is stamped, so a request
            // that sees the new stamp never reads a booking old enough for its clock to have wrapped.
            if (quiet) {
                for (auto& page : entry.pages) {
                    page.store(words::kFreePage);
                }
            }
            begun = rule::BeginRequest(activity.inProgress, limits.maxInProgress);
            if (entry.activity.compare_exchange_weak(
                    activityWord,
                    words::EncodeActivity(key, begun.count, words::LaterUnit(activity.lastUnit, now)))) {
                break;
            }
        }
        if (evicted) {
            continue;
        }
        if (begun.over) {
            return lockNow(Admission::LockedByInProgress);
        }

        // Then the page's rate; a request over it is not counted in progress after all.
        bool near = rule::NearInProgress(begun.count, limits.maxInProgress);
        if (const rule::PagePace pace = rule::PaceOf(limits); pace.on()) {
            const rule::PageStep page = BookPage(entry, pageKey, now, pace, newUnit);
            if (page.over) {
                EndRequest(*slot.key, entry.activity, key);
                return lockNow(Admission::LockedByRate);
            }
            near = near || rule::NearPage(page.ahead, pace);
        }
        const auto offset = static_cast<std::uint64_t>(reinterpret_cast<const unsigned char*>(slot.key) -
                                                       reinterpret_cast<const unsigned char*>(buckets_));
        const std::uint64_t bucket = offset / sizeof(TableBucket);
        const std::uint64_t index =
            bucket * kBucketEntries + (offset % sizeof(TableBucket)) / sizeof(std::uint64_t);
        AdmitResult admitted{Admission::Admitted, 0, StorePlace{key, index}};
        admitted.nearLimit = near;
        return admitted;
    }
    // The table could not make room (every entry stuck being laid out): let the request through
    // rather than refuse an address nothing is known about.
    return {Admission::Admitted, 0};
}

rule::PageStep SharedTable::BookPage(TableEntry& entry, std::uint64_t pageKey, Millis now,
                                     const rule::PagePace& pace, bool sweep) const {
    const std::uint32_t fingerprint = words::PageFingerprint(pageKey, pageSeed_);
    constexpr std::size_t kSlots = TableEntry::kPageSlots;

    // A busy address asks for a page it holds, many times within one unit: book it straight away.
    // The sweep below still runs on the first request of each unit, so a run-out page is freed
    // long before its schedule, read modulo 2^19 ticks, could come round again.
    if (!sweep) {
        for (std::size_t i = 0; i < kSlots; ++i) {
            std::uint32_t page = entry.pages[i].load();
            if (words::FingerprintOfPage(page) != fingerprint) {
                continue;
            }
            const rule::PageStep step = rule::BookPage(words::PageAhead(page, now), pace);
            if (step.over) {
                return step;
            }
            if (entry.pages[i].compare_exchange_strong(
                    page, words::EncodePage(fingerprint, rule::TicksOf(now) + step.ahead))) {
                return step;
            }
            break;  // raced: the full pass below decides
        }
    }

    while (true) {
        std::array<std::uint32_t, kSlots> pages{};
        std::size_t match = kSlots;
        std::size_t free = kSlots;
        std::size_t leastLoaded = 0;
        rule::Ticks leastAhead = std::numeric_limits<rule::Ticks>::max();
        for (std::size_t i = 0; i < kSlots; ++i) {
            pages[i] = entry.pages[i].load();
            if (pages[i] == words::kFreePage) {
                free = std::min(free, i);
                continue;
            }
            if (words::FingerprintOfPage(pages[i]) == fingerprint) {
                match = std::min(match, i);
                continue;
            }
            const rule::Ticks ahead = words::PageAhead(pages[i], now);
            if (ahead == 0) {
                // Run-out pages are freed as soon as they are seen: a schedule read modulo 2^19 ticks
                // must not outlive its page by minutes. The lowest free slot goes first, so racing
                // requests of one new page pick the same slot and only one of them claims it.
                if (entry.pages[i].compare_exchange_strong(pages[i], words::kFreePage)) {
                    pages[i] = words::kFreePage;
                    free = std::min(free, i);
                }
            }
            if (ahead < leastAhead) {
                leastAhead = ahead;
                leastLoaded = i;
            }
        }
        std::size_t target = match;
        rule::Ticks ahead = 0;
        if (match != kSlots) {
            ahead = words::PageAhead(pages[match], now);
        } else if (free != kSlots) {
            target = free;
        } else {
            // Busy on more pages than there are slots: the new page inherits the least loaded
            // slot's bookings, so a flood spread over many pages is still counted.
            target = leastLoaded;
            ahead = leastAhead;
        }
        const rule::PageStep step = rule::BookPage(ahead, pace);
        if (step.over) {
            return step;
        }
        if (entry.pages[target].compare_exchange_weak(
                pages[target], words::EncodePage(fingerprint, rule::TicksOf(now) + step.ahead))) {
            return step;
        }
    }
}

Millis SharedTable::LockedUntil(const ClientAddress& client, Millis now) {
    now = std::max<Millis>(now, 0);
    const Slot slot = Find(client, now, false);
    if (slot.entry == nullptr) {
        return 0;
    }
    const Millis end =
        words::LockEndOf(slot.entry->lock.load(), slot.entry->activity.load(), slot.committed, now);
    return rule::IsLocked(end, now) ? end : 0;
}

bool SharedTable::Unlock(const ClientAddress& client, Millis now) {
    now = std::max<Millis>(now, 0);
    const Slot slot = Find(client, now, false);
    if (slot.entry == nullptr) {
        return false;
    }
    TableEntry& entry = *slot.entry;
    const std::uint64_t key = slot.committed;
    std::uint64_t word = entry.lock.load();
    while (slot.key->load() == key && words::DecodeStamp(word, key).ours) {
        if (!rule::IsLocked(words::LockEndOf(word, entry.activity.load(), key, now), now)) {
            return false;
        }
        if (entry.lock.compare_exchange_weak(word, words::EmptyStamp(key))) {
            // The bookings that locked it would lock its next request again.
            for (auto& page : entry.pages) {
                if (slot.key->load() != key) {
                    return false;  // given to another address meanwhile: its bookings are its own
                }
                page.store(words::kFreePage);
            }
            return true;
        }
    }
    return false;
}

bool SharedTable::LockUntil(const ClientAddress& client, Millis until, Millis now) {
    now = std::max<Millis>(now, 0);
    until = std::min(until, now + rule::kMaxSpan);
    if (!rule::IsLocked(until, now)) {
        return false;
    }
    const Slot slot = Find(client, now, true);
    if (slot.entry == nullptr) {
        return false;
    }
    TableEntry& entry = *slot.entry;
    const std::uint64_t key = slot.committed;
    std::uint64_t word = entry.lock.load();
    while (slot.key->load() == key && words::DecodeStamp(word, key).ours) {
        if (words::LockEndOf(word, entry.activity.load(), key, now) >= until) {
            return false;  // a lock that ends later runs already
        }
        if (entry.lock.compare_exchange_weak(word, words::EncodeStamp(key, until))) {
            return true;
        }
    }
    return false;
}

void SharedTable::Finish(const ClientAddress& client) {
    const Slot slot = Find(client, 0, false);
    if (slot.entry != nullptr) {
        EndRequest(*slot.key, slot.entry->activity, slot.committed);
    }
}

void SharedTable::FinishAt(const ClientAddress& client, const StorePlace& place) {
    const std::uint64_t bucket = place.index / kBucketEntries;
    if (place.key == 0 || bucket >= bucketCount_) {
        Finish(client);
        return;
    }
    TableBucket& owner = buckets_[bucket];
    const std::size_t i = place.index % kBucketEntries;
    // The key word tells whether the entry still holds this address; if not, its count went with it.
    if (owner.keys[i].load() == place.key) {
        EndRequest(owner.keys[i], owner.entries[i].activity, place.key);
    }
}

bool SharedTable::ClaimLogRecord(const ClientAddress& client, Millis now, Millis period) {
    now = std::max<Millis>(now, 0);
    const Slot slot = Find(client, now, true);
    if (slot.entry == nullptr) {
        return true;
    }
    std::uint64_t word = slot.entry->log.load();
    while (slot.key->load() == slot.committed) {
        const words::Stamp last = words::DecodeStamp(word, slot.committed);
        if (!rule::MayLog(
                last.ours && last.set ? std::optional(words::StampTime(last.low, now)) : std::nullopt, now,
                period)) {
            return false;
        }
        if (slot.entry->log.compare_exchange_weak(word, words::EncodeStamp(slot.committed, now))) {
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
    std::uint64_t tracked = 0;
    std::uint64_t locked = 0;
    for (std::size_t b = 0; b < bucketCount_; ++b) {
        const TableBucket& bucket = buckets_[b];
        for (std::size_t i = 0; i < kBucketEntries; ++i) {
            const std::uint64_t key = bucket.keys[i].load(std::memory_order_relaxed);
            if (words::StateOfKey(key) != words::KeyState::Committed) {
                continue;
            }
            ++tracked;
            const TableEntry& entry = bucket.entries[i];
            const std::uint64_t lockWord = entry.lock.load(std::memory_order_relaxed);
            if (!words::DecodeStamp(lockWord, key).set) {
                continue;  // most addresses: no lock to read further
            }
            const Millis lockEnd =
                words::LockEndOf(lockWord, entry.activity.load(std::memory_order_relaxed), key, now);
            locked += rule::IsLocked(lockEnd, now) ? 1 : 0;
        }
    }
    StoreFigures figures;
    figures.capacity = Capacity();
    figures.refusedRequests = header_->refused.load(std::memory_order_relaxed);
    figures.evictions = header_->evictions.load(std::memory_order_relaxed);
    figures.trackedAddresses = tracked;
    figures.lockedAddresses = locked;
    return figures;
}

}  // namespace defense
