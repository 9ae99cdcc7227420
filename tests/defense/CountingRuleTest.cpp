#include "defense/CountingRule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

namespace defense::rule {
namespace {

// Requests of one address for one page at `at`: the first `admitted` pass, and one more, when
// `then` is set, comes out so.
struct Event {
    Millis at;
    int admitted;
    std::optional<Admission> then = std::nullopt;
};

struct Case {
    const char* name;
    Limits limits;
    bool finish;  // each admitted request ends before the next begins
    std::vector<Event> events;
};

std::vector<Event> EverySecond(int seconds) {
    std::vector<Event> events;
    for (int s = 0; s < seconds; ++s) {
        events.push_back({s * Millis{1'000}, 1});
    }
    return events;
}

std::vector<Event> BurstThenOnePerInterval() {
    std::vector<Event> events{{0, 10}};
    for (Millis t = 1'000; t <= 9'000; t += 1'000) {
        events.push_back({t, 1});
    }
    events.push_back({9'999, 0, Admission::LockedByRate});  // the 20th within 10 s
    return events;
}

TEST(CountingRule, CountsOneAddressRequestByRequest) {
    const Case cases[] = {
        {"burst",
         {3, 10'000, 0, 60'000},
         true,
         {{0, 3, Admission::LockedByRate}, {1, 0, Admission::Locked}, {60'000, 3, Admission::LockedByRate}}},
        {"steady_rate", {10, 10'000, 0, 60'000}, true, EverySecond(600)},
        {"one_more_per_interval",
         {10, 10'000, 0, 60'000},
         true,
         {{0, 10}, {999, 0, Admission::LockedByRate}, {60'999, 10}, {61'999, 1, Admission::LockedByRate}}},
        {"twice_the_limit_less_one", {10, 10'000, 0, 60'000}, true, BurstThenOnePerInterval()},
        {"limits_of_zero", {0, 10'000, 0, 60'000}, false, {{0, 100'000}, {1, 100'000}}},
        {"in_progress", {0, 10'000, 2, 60'000}, false, {{0, 2, Admission::LockedByInProgress}}},
        {"both_crossed_in_progress_wins",
         {2, 10'000, 2, 60'000},
         false,
         {{0, 2, Admission::LockedByInProgress}}},
        {"lockout_of_zero_refuses_without_locking",
         {1, 10'000, 0, 0},
         true,
         {{0, 1, Admission::LockedByRate}, {0, 0, Admission::LockedByRate}, {10'000, 1}}},
        // Another process's clock read a little earlier: counted at its own time, so the bookings
        // of the later reading stand and it never lets more through.
        {"clock_a_little_backwards",
         {3, 10'000, 0, 60'000},
         true,
         {{200, 1}, {150, 1}, {100, 0, Admission::LockedByRate}, {90, 0, Admission::Locked}}},
    };
    for (const Case& c : cases) {
        AddressState state;
        for (const Event& event : c.events) {
            const int requests = event.admitted + (event.then ? 1 : 0);
            for (int i = 0; i < requests; ++i) {
                const Step step = CountRequest(state, event.at, c.limits);
                const Admission expected = i < event.admitted ? Admission::Admitted : *event.then;
                ASSERT_EQ(step.admission, expected) << c.name << " at " << event.at << ", request " << i;
                state = step.next;
                if (c.finish && step.admission == Admission::Admitted) {
                    state.inProgress = EndRequest(state.inProgress);
                }
            }
        }
    }
}

TEST(CountingRule, LockRunsFromTheRequestThatSetsItAndChangesNoCount) {
    const Limits limits{1, 10'000, 1, 30'000};
    const AddressState running{0, 1, TicksOf(10'000)};
    const Step locking = CountRequest(running, 1'000, limits);
    EXPECT_EQ(locking.admission, Admission::LockedByInProgress);
    EXPECT_EQ(locking.lockedUntil, 31'000);
    EXPECT_EQ(locking.next.inProgress, 1U);
    EXPECT_EQ(locking.next.pageDue, TicksOf(10'000));
    const Step refused = CountRequest(locking.next, 30'999, limits);
    EXPECT_EQ(refused.admission, Admission::Locked);
    EXPECT_EQ(refused.lockedUntil, 31'000);
    EXPECT_EQ(CountRequest(AddressState{31'000, 0, 0}, 31'000, limits).admission, Admission::Admitted);
    // The longest lock the stores can keep.
    const Limits forever{1, 10'000, 1, Millis{1} << 40};
    EXPECT_EQ(CountRequest(running, 0, forever).lockedUntil, kMaxSpan);
}

TEST(CountingRule, InProgressCountsUpToItsCeilingAndNeverBelowZero) {
    struct StepCase {
        std::uint32_t count;
        std::uint32_t limit;
        bool over;
        std::uint32_t after;
    };
    const StepCase cases[] = {
        {0, 0, false, 1},
        {0xffff, 0, false, 0xffff},
        {1, 2, false, 2},
        {2, 2, true, 2},
        {0xfffe, 100'000, false, 0xffff},
        {0xffff, 100'000, true, 0xffff},
        {0xffff, 0xffff, true, 0xffff},
    };
    for (const StepCase& c : cases) {
        const InProgressStep step = BeginRequest(c.count, c.limit);
        EXPECT_EQ(step.over, c.over) << c.count << "/" << c.limit;
        EXPECT_EQ(step.count, c.after) << c.count << "/" << c.limit;
    }
    EXPECT_EQ(EndRequest(0), 0U);
    EXPECT_EQ(EndRequest(3), 2U);
}

TEST(CountingRule, LogRecordOncePerPeriodWithRoomForAnotherProcessClock) {
    struct ClaimCase {
        std::optional<Millis> last;
        Millis now;
        bool may;
    };
    const ClaimCase cases[] = {
        {std::nullopt, 0, true}, {0, 59'999, false},      {0, 60'000, true},
        {1'000, 990, false},     {69'000, 10'000, false},  // up to a minute ahead: another clock
        {200'000, 10'000, true},                           // further: from before a clock's wrap
    };
    for (const ClaimCase& c : cases) {
        EXPECT_EQ(MayLog(c.last, c.now, 60'000), c.may) << c.last.value_or(-1) << " " << c.now;
    }
}

// The times of the requests the rule lets through when an address asks again at every
// millisecond as soon as a request passes, from nothing booked, over `span`. A lock of 0 lets it
// try again at once.
std::vector<Millis> AsManyAsAllowed(std::uint32_t limit, Millis span) {
    const Limits limits{limit, 10'000, 0, 0};
    AddressState state;
    std::vector<Millis> times;
    for (Millis t = 0; t < span; ++t) {
        while (true) {
            const Step step = CountRequest(state, t, limits);
            state = step.next;
            if (step.admission != Admission::Admitted) {
                break;
            }
            state.inProgress = 0;
            times.push_back(t);
        }
    }
    return times;
}

std::size_t MostWithinTenSeconds(const std::vector<Millis>& times) {
    std::size_t most = 0;
    for (std::size_t first = 0, last = 0; first < times.size(); ++first) {
        while (last < times.size() && times[last] < times[first] + 10'000) {
            ++last;
        }
        most = std::max(most, last - first);
    }
    return most;
}

TEST(CountingRule, WorstCaseWithinAnyTenSeconds) {
    std::vector<std::uint32_t> limits;
    for (std::uint32_t n = 1; n <= 400; ++n) {
        limits.push_back(n);
    }
    limits.insert(limits.end(), {1'000, 1'600, 10'000, 100'000});
    for (const std::uint32_t n : limits) {
        const std::vector<Millis> times = AsManyAsAllowed(n, 20'000);
        const Ticks interval = PaceOf(Limits{n, 10'000, 0, 0}).interval;
        ASSERT_EQ(static_cast<std::size_t>(std::count(times.begin(), times.end(), 0)), std::size_t{n}) << n;
        const std::size_t most = MostWithinTenSeconds(times);
        // Over a span T, N + floor(T / interval); the longest span within 10 s is 9,999 ms.
        EXPECT_EQ(most, n + static_cast<std::size_t>(TicksOf(9'999) / interval)) << n;
        if (n <= 16) {
            EXPECT_EQ(most, 2 * n - 1) << n;
        }
        if (n <= 400) {
            EXPECT_LE(most, 2 * n) << n;
        }
    }
}

TEST(CountingRule, RoundedIntervalIsNeverStricterAndLittleFaster) {
    // Over a long run an address gets 10 s / interval requests per 10 s instead of N.
    for (std::uint32_t n = 1; n <= 100'000; ++n) {
        const Ticks perTenSeconds = n * PaceOf(Limits{n, 10'000, 0, 0}).interval;
        ASSERT_LE(perTenSeconds, TicksOf(10'000)) << n;
        if (n <= 1'600) {
            ASSERT_LT(TicksOf(10'000) * 100, perTenSeconds * 101) << n << ": under 1 % faster";
        }
    }
    // The highest limit: one request per tick, 160,000 per 10 s.
    EXPECT_EQ(PaceOf(Limits{100'000, 10'000, 0, 0}).interval * 100'000 * 16, TicksOf(10'000) * 10)
        << "60 % faster";
}

TEST(CountingRule, NoPatternOfRequestsBeatsTheBoundOverAnySpan) {
    std::mt19937 random(20260901);
    for (const std::uint32_t n : {1U, 3U, 10U, 15U, 27U, 400U}) {
        const Limits limits{n, 10'000, 0, 0};
        const Ticks interval = PaceOf(limits).interval;
        std::uniform_int_distribution<Millis> gap(0, 2 * 10'000 / n);
        AddressState state;
        std::vector<Millis> admitted;
        for (Millis t = 0; t < 60'000; t += gap(random)) {
            const Step step = CountRequest(state, t, limits);
            state = step.next;
            if (step.admission == Admission::Admitted) {
                state.inProgress = 0;
                admitted.push_back(t);
            }
        }
        for (std::size_t last = 0; last < admitted.size(); ++last) {
            for (std::size_t first = 0; first <= last; ++first) {
                const auto bound =
                    n + static_cast<std::size_t>(TicksOf(admitted[last] - admitted[first]) / interval);
                ASSERT_LE(last - first + 1, bound)
                    << n << ": " << admitted[first] << " to " << admitted[last];
            }
        }
    }
}

}  // namespace
}  // namespace defense::rule
