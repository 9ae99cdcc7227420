#pragma once

#include <algorithm>
#include <cstdint>

#include "defense/CounterStore.h"
#include "defense/CountingRule.h"

// The packed words of the counting table (SharedTable): what each bit means, and the steps that
// make and read them. No atomics here: the table loads, stores and swaps these values.
//
// Memory order: every load, store and compare-and-swap of a key word or an entry word on a
// request's path is sequentially consistent (the default). Claiming an entry is a swap followed
// by loads of the bucket's other keys, and two requests claiming for one address must each see
// at least one of the two claims, which only a single total order gives. An entry's words are
// written before its key is committed, and a request reads them only after it found the committed
// key, so it never sees a half-laid-out entry; a word being laid out is read before the claim is
// checked, so a change after the check fails the swap. Only the figures' scan and the choice of an
// entry to evict read relaxed: a stale value there only misjudges one figure or one victim.
namespace defense::words {

// ---- Key words: which address an entry belongs to, and whether it is ready.
//   0                                   free
//   the address's hash, low bits 0b10   claimed: a request is laying the entry out for it
//   the address's hash, low bits 0b11   committed: the entry is that address's
// Other values are never written; they are taken as someone's claim (neither free nor usable).

enum class KeyState : std::uint8_t { Free, Claimed, Committed };

inline constexpr std::uint64_t kFreeKey = 0;

/// The committed key of the address whose keyed hash is `addressHash` (never 0).
constexpr std::uint64_t CommittedKey(std::uint64_t addressHash) {
    return addressHash | 0b11;
}

/// The key that marks the entry of the address with `committedKey` as being laid out.
constexpr std::uint64_t ClaimedKey(std::uint64_t committedKey) {
    return committedKey & ~std::uint64_t{0b01};
}

constexpr KeyState StateOfKey(std::uint64_t key) {
    if ((key & 0b11) == 0b11) {
        return KeyState::Committed;
    }
    return key == kFreeKey ? KeyState::Free : KeyState::Claimed;
}

// ---- Owner marks. Every entry word but the page words carries bits of its owner's key, so an
// update by a request that still holds an address evicted meanwhile fails its swap instead of
// landing on the entry's next owner.

constexpr std::uint64_t ActivityOwner(std::uint64_t key) {
    return key >> 48;  // 16 bits
}
constexpr std::uint64_t StampOwner(std::uint64_t key) {
    return key >> 33;  // 31 bits
}

// ---- Clocks that wrap.

/// The signed distance from `from` to `to` on a clock that wraps at 2^bits (bits 2 to 32): the
/// difference's low bits, sign-extended.
constexpr std::int64_t WrappedDistance(std::uint64_t to, std::uint64_t from, int bits) {
    const int unused = 64 - bits;
    return static_cast<std::int64_t>((to - from) << unused) >> unused;
}

// ---- The activity word:
//   owner (16 bits) | requests in progress (16) | when the last request began, in 64 ms units (32)

inline constexpr int kUnitShift = 6;

struct Activity {
    bool ours = false;  ///< written for the entry's present owner
    std::uint32_t inProgress = 0;
    std::uint32_t lastUnit = 0;
};

constexpr std::uint32_t UnitOf(Millis now) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now) >> kUnitShift);
}

constexpr std::uint64_t EncodeActivity(std::uint64_t key, std::uint32_t inProgress, std::uint32_t lastUnit) {
    return (ActivityOwner(key) << 48) | (std::uint64_t{inProgress & 0xffff} << 32) | lastUnit;
}

constexpr Activity DecodeActivity(std::uint64_t word, std::uint64_t key) {
    return {(word >> 48) == ActivityOwner(key), static_cast<std::uint32_t>((word >> 32) & 0xffff),
            static_cast<std::uint32_t>(word)};
}

/// Units from `unit` to `now`; negative when another process's clock read a little later.
constexpr std::int64_t UnitsSince(std::uint32_t unit, Millis now) {
    return WrappedDistance(UnitOf(now), unit, 32);
}

/// The later of a stamp and `now`, so an early clock reading never moves an address back in time.
constexpr std::uint32_t LaterUnit(std::uint32_t unit, Millis now) {
    return UnitsSince(unit, now) > 0 ? UnitOf(now) : unit;
}

// ---- Stamp words (the end of the lock; the last logged refusal):
//   owner (31 bits) | set (1) | milliseconds modulo 2^32 (32)

struct Stamp {
    bool ours = false;
    bool set = false;
    std::uint32_t low = 0;  ///< the time modulo 2^32 ms
};

inline constexpr std::uint64_t kStampSet = std::uint64_t{1} << 32;

constexpr std::uint64_t EncodeStamp(std::uint64_t key, Millis time) {
    return (StampOwner(key) << 33) | kStampSet | static_cast<std::uint32_t>(time);
}

constexpr std::uint64_t EmptyStamp(std::uint64_t key) {
    return StampOwner(key) << 33;
}

constexpr Stamp DecodeStamp(std::uint64_t word, std::uint64_t key) {
    return {(word >> 33) == StampOwner(key), (word & kStampSet) != 0, static_cast<std::uint32_t>(word)};
}

/// The time a stamp holds, read as the one nearest `now` (within 2^31 ms either side).
constexpr Millis StampTime(std::uint32_t low, Millis now) {
    return now + WrappedDistance(low, static_cast<std::uint32_t>(now), 32);
}

/// The end of an address's lock as its lock and activity words tell it at `now`, or 0 when it
/// has none. A lock is at most rule::kMaxSpan long, so one whose address has been idle that long
/// has ended, whatever its end reads as after the clock's wrap.
constexpr Millis LockEndOf(std::uint64_t lockWord, std::uint64_t activityWord, std::uint64_t key,
                           Millis now) {
    const Stamp lock = DecodeStamp(lockWord, key);
    if (!lock.ours || !lock.set) {
        return 0;
    }
    const Activity activity = DecodeActivity(activityWord, key);
    if (!activity.ours || UnitsSince(activity.lastUnit, now) >= (rule::kMaxSpan >> kUnitShift)) {
        return 0;
    }
    return StampTime(lock.low, now);
}

// ---- Page words (32 bits):
//   page fingerprint (13 bits, never 0) | when its bookings run out, in ticks modulo 2^19 (19)
// 0 is a free page word. The schedule's clock wraps after 32.7 s: a booking at most
// rule::kMaxWindow ahead is told from one half the range behind.

inline constexpr std::uint32_t kFreePage = 0;
inline constexpr int kDueBits = 19;
static_assert(rule::TicksOf(rule::kMaxWindow) < (std::int64_t{1} << (kDueBits - 1)));

/// A keyed mix of the engine's page hash: only the pages of one address are told apart by it.
constexpr std::uint32_t PageFingerprint(std::uint64_t pageKey, std::uint64_t seed) {
    std::uint64_t x = pageKey ^ seed;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    x ^= x >> 31;
    const auto fingerprint = static_cast<std::uint32_t>(x >> (64 - (32 - kDueBits)));
    return fingerprint != 0 ? fingerprint : 1;
}

constexpr std::uint32_t FingerprintOfPage(std::uint32_t word) {
    return word >> kDueBits;
}

constexpr std::uint32_t EncodePage(std::uint32_t fingerprint, rule::Ticks due) {
    return (fingerprint << kDueBits) | (static_cast<std::uint32_t>(due) & ((1U << kDueBits) - 1));
}

/// Ticks the page's bookings reach past `now` (0 when they have run out).
constexpr rule::Ticks PageAhead(std::uint32_t word, Millis now) {
    return std::max<rule::Ticks>(
        0,
        WrappedDistance(word & ((1U << kDueBits) - 1),
                        static_cast<std::uint64_t>(rule::TicksOf(now)) & ((1U << kDueBits) - 1), kDueBits));
}

}  // namespace defense::words
