#include "defense/LocalStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "defense/AddressList.h"

namespace {

using namespace defense;

ClientAddress Addr(const char* text) {
    return ParseAddress(text).value();
}

constexpr Limits kLimits{3, 10'000, 100, 60'000};

TEST(LocalStore, CountsInASlidingWindowWithoutEdgeEffects) {
    LocalStore store;
    const auto a = Addr("192.0.2.1");
    // Three requests just before a 10-second boundary and one just after: a fixed bucket would
    // have reset, the sliding window still holds all three.
    for (Millis t : {9'000, 9'500, 9'900}) {
        ASSERT_EQ(store.Admit(a, 1, t, kLimits).admission, Admission::Admitted);
    }
    const auto locked = store.Admit(a, 1, 10'100, kLimits);
    EXPECT_EQ(locked.admission, Admission::LockedByRate);
    EXPECT_EQ(locked.lockedUntil, 70'100);

    const auto b = Addr("192.0.2.2");
    for (Millis t : {0, 1, 2}) {
        ASSERT_EQ(store.Admit(b, 1, t, kLimits).admission, Admission::Admitted);
    }
    // The first request leaves the window exactly 10 s after it; the next two are still in it.
    EXPECT_EQ(store.Admit(b, 1, 10'000, kLimits).admission, Admission::Admitted);
    EXPECT_EQ(store.Admit(b, 1, 10'000, kLimits).admission, Admission::LockedByRate);
}

TEST(LocalStore, ExactlyOneOfManyRacingRequestsLocks) {
    LocalStore store;
    const auto a = Addr("2001:db8::1");
    std::atomic<int> locks{0};
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const auto r = store.Admit(a, 7, 1000, Limits{50, 10'000, 1000, 60'000});
                locks += r.admission == Admission::LockedByRate;
                admitted += r.admission == Admission::Admitted;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(locks.load(), 1);
    EXPECT_EQ(admitted.load(), 50);
    EXPECT_EQ(store.Figures(1000).lockedAddresses, 1u);
}

TEST(LocalStore, AFullStoreForgetsTheLeastRecentlySeenAddress) {
    LocalStore store(2);
    const auto a = Addr("192.0.2.1");
    const auto b = Addr("192.0.2.2");
    const auto c = Addr("192.0.2.3");
    const Limits one{1, 10'000, 100, 60'000};
    ASSERT_EQ(store.Admit(a, 1, 0, one).admission, Admission::Admitted);
    ASSERT_EQ(store.Admit(b, 1, 0, one).admission, Admission::Admitted);
    ASSERT_EQ(store.Admit(a, 2, 1, one).admission, Admission::Admitted);  // a is now the freshest
    ASSERT_EQ(store.Admit(c, 1, 2, one).admission, Admission::Admitted);
    EXPECT_EQ(store.Figures(2).trackedAddresses, 2u);
    EXPECT_EQ(store.Admit(b, 1, 3, one).admission, Admission::Admitted);      // b was forgotten
    EXPECT_EQ(store.Admit(c, 1, 4, one).admission, Admission::LockedByRate);  // c was kept
}

TEST(LocalStore, FinishNeverGoesBelowZeroAndLogClaimsOncePerPeriod) {
    LocalStore store;
    const auto a = Addr("192.0.2.1");
    store.Finish(a);
    store.Finish(Addr("192.0.2.99"));
    const Limits oneAtOnce{100, 10'000, 1, 60'000};
    ASSERT_EQ(store.Admit(a, 1, 0, oneAtOnce).admission, Admission::Admitted);
    store.Finish(a);
    store.Finish(a);
    ASSERT_EQ(store.Admit(a, 2, 0, oneAtOnce).admission, Admission::Admitted);
    EXPECT_EQ(store.Admit(a, 3, 0, oneAtOnce).admission, Admission::LockedByInProgress);

    EXPECT_TRUE(store.ClaimLogRecord(a, 0, 1000));
    EXPECT_FALSE(store.ClaimLogRecord(a, 999, 1000));
    EXPECT_TRUE(store.ClaimLogRecord(a, 1000, 1000));
}

}  // namespace
