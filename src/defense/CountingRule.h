#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "defense/CounterStore.h"

// The counting rule every store applies to one address, as arithmetic over its numbers (no
// atomics, no table), so that the stores cannot disagree.
//
// Per page a virtual schedule, with N = maxPerPage: an admitted request books one interval (the
// window / N, rounded down to a tick of 1/16 ms) after the later of now and the page's last
// booking, and a request whose booking would end more than N intervals after now is over. So at most N
// requests at once and, over any span T, at most N + floor(T / interval): within any 10 seconds
// at most 2N-1 for N up to 16 and at most 2N for N up to 400 (above that the rounding to ticks
// lets a little more through).
namespace defense::rule {

/// Time on the page schedules: 1/16 ms, so rates up to 16 requests per millisecond are kept.
using Ticks = std::int64_t;
inline constexpr int kTickShift = 4;

constexpr Ticks TicksOf(Millis time) {
    return time * (Ticks{1} << kTickShift);
}

/// The longest window a page schedule takes.
inline constexpr Millis kMaxWindow = 12'000;
/// The most requests in progress an address is counted with: a higher limit acts as this one.
inline constexpr std::uint32_t kMaxInProgress = 0xffff;
/// The longest lock and the longest log period (lock ends are kept modulo 2^32 ms).
inline constexpr Millis kMaxSpan = 0x7fff'ffff;
/// How much later another process's reading of the clock may be than this one's: a request's
/// time is read when it begins, and it is counted within moments.
inline constexpr Millis kClockSkew = 60'000;

/// A page's pace under some limits: each admitted request books `interval` ticks, and bookings
/// may reach at most `reach` ticks past now. No interval: the page check is off.
struct PagePace {
    Ticks interval = 0;
    Ticks reach = 0;

    constexpr bool on() const { return interval > 0; }
};

constexpr PagePace PaceOf(const Limits& limits) {
    if (limits.maxPerPage == 0) {
        return {};
    }
    const Ticks window = TicksOf(std::clamp<Millis>(limits.window, 1, kMaxWindow));
    const Ticks perWindow = std::min<Ticks>(limits.maxPerPage, window);  // at most one per tick
    // Rounded down, so the burst is exact and the rate never stricter than the limit.
    const Ticks interval = window / perWindow;
    return {interval, interval * perWindow};
}

/// The page step for a page whose bookings reach `ahead` ticks past now (0 or less: run out).
struct PageStep {
    bool over = false;
    Ticks ahead = 0;  ///< where the bookings reach once this request is booked (unchanged if over)
};

constexpr PageStep BookPage(Ticks ahead, const PagePace& pace) {
    ahead = std::max<Ticks>(ahead, 0);
    if (!pace.on()) {
        return {false, ahead};
    }
    if (ahead + pace.interval > pace.reach) {
        return {true, ahead};
    }
    return {false, ahead + pace.interval};
}

/// Whether a page's bookings, once a request is booked, reach above 80 % of what the pace allows:
/// the address is close to locking on that page.
constexpr bool NearPage(Ticks ahead, const PagePace& pace) {
    return pace.on() && ahead * 5 > pace.reach * 4;
}

/// The in-progress step of a request that begins while `count` requests of its address run.
struct InProgressStep {
    bool over = false;
    std::uint32_t count = 0;  ///< the count once this request is counted (unchanged if over)
};

constexpr InProgressStep BeginRequest(std::uint32_t count, std::uint32_t maxInProgress) {
    count = std::min(count, kMaxInProgress);
    if (maxInProgress > 0 && count >= std::min(maxInProgress, kMaxInProgress)) {
        return {true, count};
    }
    return {false, std::min(count + 1, kMaxInProgress)};
}

/// Whether `count` requests in progress are above 80 % of the limit (0: off).
constexpr bool NearInProgress(std::uint32_t count, std::uint32_t maxInProgress) {
    return maxInProgress > 0 &&
           std::uint64_t{count} * 5 > std::uint64_t{std::min(maxInProgress, kMaxInProgress)} * 4;
}

/// The count once one request ends: never below 0, so ending more than began buys no room.
constexpr std::uint32_t EndRequest(std::uint32_t count) {
    return count > 0 ? count - 1 : 0;
}

/// A lock runs from the request that set it until `lockedUntil`, exclusive.
constexpr bool IsLocked(Millis lockedUntil, Millis now) {
    return now < lockedUntil;
}

constexpr Millis LockEnd(Millis now, const Limits& limits) {
    return now + std::clamp<Millis>(limits.lockout, 0, kMaxSpan);
}

/// Whether a refusal at `now` may be logged when the address's last logged one was at `last`:
/// once per `period`. A claim a little in the future (another process's clock read later) is
/// recent; one further ahead than kClockSkew is taken as one from before its clock wrapped.
constexpr bool MayLog(std::optional<Millis> last, Millis now, Millis period) {
    if (!last) {
        return true;
    }
    const Millis since = now - *last;
    return since >= std::clamp<Millis>(period, 0, kMaxSpan) || since <= -kClockSkew;
}

/// One address's numbers as a request for one page finds them.
struct AddressState {
    Millis lockedUntil = 0;  ///< the end of its lock (none when not after now)
    std::uint32_t inProgress = 0;
    Ticks pageDue = 0;  ///< when the page's bookings run out
};

struct Step {
    Admission admission = Admission::Admitted;
    Millis lockedUntil = 0;  ///< refusals: when the lock ends
    AddressState next;       ///< the numbers after the request
    bool nearLimit = false;  ///< admitted, and above 80 % of a limit once counted
};

/// The whole rule for one request, for a store that counts one request at a time. Order: a
/// running lock refuses without counting; then requests in progress, then the page's rate. A
/// request over both limits locks the address by in progress and books nothing on the page. A
/// limit of 0 switches its check off. A refused request changes no count.
constexpr Step CountRequest(const AddressState& state, Millis now, const Limits& limits) {
    if (IsLocked(state.lockedUntil, now)) {
        return {Admission::Locked, state.lockedUntil, state};
    }
    Step step{Admission::Admitted, 0, state};
    const auto lock = [&](Admission reason) {
        step.admission = reason;
        step.lockedUntil = step.next.lockedUntil = LockEnd(now, limits);
        return step;
    };
    const InProgressStep begun = BeginRequest(state.inProgress, limits.maxInProgress);
    if (begun.over) {
        return lock(Admission::LockedByInProgress);
    }
    if (const PagePace pace = PaceOf(limits); pace.on()) {
        const PageStep page = BookPage(state.pageDue - TicksOf(now), pace);
        if (page.over) {
            return lock(Admission::LockedByRate);
        }
        step.next.pageDue = TicksOf(now) + page.ahead;
        step.nearLimit = NearPage(page.ahead, pace);
    }
    step.next.inProgress = begun.count;
    step.nearLimit = step.nearLimit || NearInProgress(begun.count, limits.maxInProgress);
    return step;
}

}  // namespace defense::rule
