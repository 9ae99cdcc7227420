// What every counter store promises the engine, run on each store in kStores: they count by one
// rule, so the same sequences come out the same on all of them.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "StoreTestSupport.h"
#include "defense/CounterStore.h"
#include "defense/FarmStore.h"
#include "defense/LocalStore.h"
#include "defense/SharedTable.h"
#include "support/RedisServer.h"

namespace defense {
namespace {

using storetest::Address;
using storetest::kStart;
using storetest::RateLimits;
using storetest::SharedBlock;

struct StoreKind {
    const char* name;
    /// Null when what the store needs is not installed.
    std::shared_ptr<CounterStore> (*make)(std::size_t capacity);
    /// Whether a full store forgets the stalest addresses (a farm's Redis remembers them).
    bool forgetsWhenFull = true;
};

// The shared table in a shared mapping with a guard page after it, as the web server makes it.
std::shared_ptr<CounterStore> SharedTableInMapping(std::size_t capacity) {
    struct Owned {
        explicit Owned(std::size_t addresses)
            : block(SharedTable::BytesFor(addresses)), table(storetest::Make(block)) {}
        SharedBlock block;
        SharedTable table;
    };
    auto owned = std::make_shared<Owned>(capacity);
    return {owned, &owned->table};
}

std::shared_ptr<CounterStore> LocalStoreOf(std::size_t capacity) {
    return std::make_shared<LocalStore>(capacity);
}

// One server of a farm: the shared table under the farm store, on a Redis the suite starts once.
// The suite runs its own clock, so the script counts with the times it gives rather than Redis's.
std::shared_ptr<CounterStore> FarmStoreOnRedis(std::size_t capacity) {
    static const auto redis = testing_support::RedisServer::Installed()
                                  ? std::make_unique<testing_support::RedisServer>()
                                  : nullptr;
    if (redis == nullptr || !redis->Running()) {
        return nullptr;
    }
    static int stores = 0;
    ++stores;
    struct Owned {
        explicit Owned(std::size_t addresses, FarmOptions options)
            : block(SharedTable::BytesFor(addresses)),
              table(storetest::Make(block)),
              farm(table, std::move(options), counters, hints) {}
        SharedBlock block;
        SharedTable table;
        FarmCounters counters;
        FarmHints hints;
        FarmStore farm;
    };
    FarmOptions options;
    options.address = *ParseFarmAddress(redis->Url());
    options.prefix = "contract" + std::to_string(stores) + ":";
    options.serverId = "server" + std::to_string(stores);
    options.serverClock = true;
    auto owned = std::make_shared<Owned>(capacity, std::move(options));
    owned->farm.Start();
    return {owned, &owned->farm};
}

void PrintTo(const StoreKind& kind, std::ostream* os) {
    *os << kind.name;
}

// Every store: a new one adds its line here.
const StoreKind kStores[] = {
    {"SharedTable", SharedTableInMapping},
    {"LocalStore", LocalStoreOf},
    {"FarmStore", FarmStoreOnRedis, false},
};

class CounterStoreContract : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        if (!store_) {
            GTEST_SKIP() << "redis-server is not installed";
        }
    }
    /// Counts on a new store of `capacity` addresses from here on.
    void Use(std::size_t capacity) { store_ = GetParam().make(capacity); }
    /// For the behaviour of a store that forgets its stalest addresses when full.
    bool Forgets() const { return GetParam().forgetsWhenFull; }
    CounterStore& store() { return *store_; }

    Admission Admit(std::uint32_t client, Millis now, const Limits& limits, std::uint64_t page = 1) {
        return store_->Admit(Address(client), page, now, limits).admission;
    }
    // Admits `count` requests at `now` (each finished at once); how many were admitted.
    int AdmitFinished(std::uint32_t client, int count, Millis now, const Limits& limits,
                      std::uint64_t page = 1) {
        int admitted = 0;
        for (int i = 0; i < count; ++i) {
            if (Admit(client, now, limits, page) == Admission::Admitted) {
                store_->Finish(Address(client));
                ++admitted;
            }
        }
        return admitted;
    }

private:
    std::shared_ptr<CounterStore> store_ = GetParam().make(1024);
};

INSTANTIATE_TEST_SUITE_P(Stores, CounterStoreContract, ::testing::ValuesIn(kStores),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_P(CounterStoreContract, LocksExactlyOnTheRequestOverEachThreshold) {
    struct Case {
        std::uint32_t maxPerPage;
        std::uint32_t maxInProgress;
        bool finish;  // requests end before the next begins
        int allowed;
        Admission locking;
    };
    const Case cases[] = {
        {1, 0, true, 1, Admission::LockedByRate},
        {2, 0, true, 2, Admission::LockedByRate},
        {12, 0, true, 12, Admission::LockedByRate},
        {3'000, 0, true, 3'000, Admission::LockedByRate},
        {10'000, 0, true, 10'000, Admission::LockedByRate},
        {100'000, 0, true, 100'000, Admission::LockedByRate},  // ten per millisecond
        {0, 1, false, 1, Admission::LockedByInProgress},
        {0, 12, false, 12, Admission::LockedByInProgress},
        {50, 10, false, 10, Admission::LockedByInProgress},
        {10, 50, false, 10, Admission::LockedByRate},
        {3, 3, false, 3, Admission::LockedByInProgress},  // the fourth is over both: in progress wins
    };
    std::uint32_t client = 100;
    for (const Case& c : cases) {
        ++client;
        const Limits limits{c.maxPerPage, 10'000, c.maxInProgress, 30'000};
        int admitted = 0;
        AdmitResult result;
        while ((result = store().Admit(Address(client), 7, kStart, limits)).admission ==
                   Admission::Admitted &&
               admitted <= c.allowed) {
            ++admitted;
            if (c.finish) {
                store().Finish(Address(client));
            }
        }
        EXPECT_EQ(admitted, c.allowed) << c.maxPerPage << "/" << c.maxInProgress;
        EXPECT_EQ(result.admission, c.locking) << c.maxPerPage << "/" << c.maxInProgress;
        EXPECT_EQ(result.lockedUntil, kStart + 30'000);
        const AdmitResult again = store().Admit(Address(client), 8, kStart + 1, limits);
        EXPECT_EQ(again.admission, Admission::Locked) << "every page is refused while locked";
        EXPECT_EQ(again.lockedUntil, kStart + 30'000);
    }
}

TEST_P(CounterStoreContract, NearLimitIsSaidAboveEightyPercentOfEitherLimit) {
    struct Case {
        std::uint32_t maxPerPage;
        std::uint32_t maxInProgress;
        bool finish;
        int firstNear;  // the first admitted request that is near, 1-based; 0 for none
        int requests;
    };
    const Case cases[] = {
        {10, 0, true, 9, 10},  // the 8th is at 80 %, not above
        {2, 0, true, 2, 2},    {1, 0, true, 1, 1},      {0, 10, false, 9, 10},
        {0, 5, false, 5, 5},   {100, 10, false, 9, 10},  // in progress nears first
        {0, 0, false, 0, 200},
    };
    std::uint32_t client = 300;
    for (const Case& c : cases) {
        ++client;
        const Limits limits{c.maxPerPage, 10'000, c.maxInProgress, 30'000};
        for (int i = 1; i <= c.requests; ++i) {
            const AdmitResult result = store().Admit(Address(client), 7, kStart, limits);
            ASSERT_EQ(result.admission, Admission::Admitted) << i;
            EXPECT_EQ(result.nearLimit, c.firstNear != 0 && i >= c.firstNear)
                << c.maxPerPage << "/" << c.maxInProgress << " request " << i;
            if (c.finish) {
                store().Finish(Address(client));
            }
        }
    }
    // Bookings that ran out are far from the limit again.
    const Limits rate = RateLimits(10);
    EXPECT_EQ(AdmitFinished(client + 1, 10, kStart, rate), 10);
    EXPECT_FALSE(store().Admit(Address(client + 1), 1, kStart + 10'000, rate).nearLimit);
}

TEST_P(CounterStoreContract, ZeroLimitsCountNothing) {
    const Limits off{0, 10'000, 0, 1'000};
    EXPECT_EQ(AdmitFinished(1, 5'000, kStart, off), 5'000);
    for (int i = 0; i < 5'000; ++i) {
        ASSERT_EQ(Admit(2, kStart, off), Admission::Admitted) << i;  // never finished
    }
    EXPECT_EQ(store().Figures(kStart).lockedAddresses, 0U);
}

TEST_P(CounterStoreContract, PageRateIsABurstThenOneRequestPerInterval) {
    const Limits limits = RateLimits(10);  // a burst of 10, then one per second
    // No edge of a 10 s stretch resets the count: a burst at the end of one buys nothing at the
    // start of the next.
    EXPECT_EQ(AdmitFinished(1, 10, kStart + 9'900, limits), 10);
    EXPECT_EQ(Admit(1, kStart + 10'100, limits), Admission::LockedByRate);
    // The budget comes back one request per interval: 1 s after a burst one more, not two.
    EXPECT_EQ(AdmitFinished(2, 10, kStart, limits), 10);
    EXPECT_EQ(Admit(2, kStart + 999, limits), Admission::LockedByRate);
    EXPECT_EQ(AdmitFinished(3, 10, kStart, limits), 10);
    EXPECT_EQ(AdmitFinished(3, 2, kStart + 1'000, limits), 1);
    // A client at exactly the allowed rate is never locked, over a long time.
    for (Millis t = 0; t < 600'000; t += 1'000) {
        ASSERT_EQ(AdmitFinished(4, 1, kStart + t, limits), 1) << t;
    }
}

TEST_P(CounterStoreContract, MostWithinTenSecondsIsTwiceTheLimitLessOne) {
    // The burst, then one request as soon as each interval has passed (10 s / N rounded down to
    // 1/16 ms): 2N-1 within 10 s, and the next one within them locks. An odd starting moment.
    const Millis start = kStart + 63;
    std::uint32_t client = 0;
    for (const std::uint32_t limit : {1U, 10U, 15U}) {
        ++client;
        const Limits limits = RateLimits(limit);
        const Millis interval16 = 160'000 / limit;  // in 1/16 ms
        ASSERT_EQ(AdmitFinished(client, static_cast<int>(limit), start, limits), static_cast<int>(limit));
        for (Millis k = 1; k < limit; ++k) {
            const Millis at = (k * interval16 + 15) / 16;
            ASSERT_EQ(AdmitFinished(client, 1, start + at, limits), 1) << limit << ": " << at;
        }
        EXPECT_EQ(Admit(client, start + 9'999, limits), Admission::LockedByRate) << limit;
    }
}

TEST_P(CounterStoreContract, LockEndsAfterItsTime) {
    const Limits limits = RateLimits(2, 120'000);
    AdmitFinished(1, 2, kStart, limits);
    const AdmitResult locking = store().Admit(Address(1), 1, kStart + 5, limits);
    ASSERT_EQ(locking.admission, Admission::LockedByRate);
    EXPECT_EQ(locking.lockedUntil, kStart + 5 + 120'000);
    EXPECT_EQ(Admit(1, kStart + 120'004, limits), Admission::Locked);
    EXPECT_EQ(AdmitFinished(1, 2, kStart + 120'005, limits), 2);
    EXPECT_EQ(Admit(1, kStart + 120'005, limits), Admission::LockedByRate);
}

TEST_P(CounterStoreContract, RefusalsAreNotCountedSoALongLockEndsWithTheWholeBudget) {
    // The attacker keeps sending while locked; when the lock ends it gets its budget again.
    std::uint32_t client = 500;
    for (Millis lockout : {5'000, 30'000, 60'000, 120'000, 1'800'000}) {
        ++client;
        const Limits limits = RateLimits(12, lockout);
        ASSERT_EQ(AdmitFinished(client, 13, kStart, limits), 12);
        for (Millis t = 1'000; t < lockout; t += 1'000) {
            ASSERT_EQ(Admit(client, kStart + t, limits), Admission::Locked);
        }
        // A lock shorter than the window leaves what the schedule still holds of the burst.
        const int budget = lockout >= 10'000 ? 12 : 6;
        EXPECT_EQ(AdmitFinished(client, 13, kStart + lockout, limits), budget) << lockout;
    }
}

TEST_P(CounterStoreContract, InProgressFollowsFinishAndNeverGoesBelowZero) {
    const Limits limits{0, 10'000, 2, 60'000};
    for (int i = 0; i < 5; ++i) {
        store().Finish(Address(1));  // finishing more than began must not buy extra room
    }
    ASSERT_EQ(Admit(1, kStart, limits), Admission::Admitted);
    ASSERT_EQ(Admit(1, kStart, limits), Admission::Admitted);
    store().Finish(Address(1));
    ASSERT_EQ(Admit(1, kStart, limits), Admission::Admitted);
    EXPECT_EQ(Admit(1, kStart, limits), Admission::LockedByInProgress);
    store().Finish(Address(9));  // an address never seen
}

TEST_P(CounterStoreContract, NothingResetsAnInProgressCountThatIsStillTrue) {
    // Two slow requests that keep running: however long the address waits, a third is one too many.
    const Limits limits{0, 10'000, 2, 1'000};
    ASSERT_EQ(Admit(1, kStart, limits), Admission::Admitted);
    ASSERT_EQ(Admit(1, kStart, limits), Admission::Admitted);
    for (const Millis later : {61'000, 600'000, 86'400'000}) {
        EXPECT_EQ(Admit(1, kStart + later, limits), Admission::LockedByInProgress) << later;
    }
    store().Finish(Address(1));
    EXPECT_EQ(Admit(1, kStart + 86'402'000, limits), Admission::Admitted);
    EXPECT_EQ(Admit(1, kStart + 86'402'000, limits), Admission::LockedByInProgress);
}

TEST_P(CounterStoreContract, FinishAtThePlaceAdmitGaveEndsThatRequestOnly) {
    Use(8);
    const Limits limits{0, 10'000, 1, 1'000};
    const AdmitResult first = store().Admit(Address(1), 1, kStart, limits);
    ASSERT_EQ(first.admission, Admission::Admitted);
    store().FinishAt(Address(1), first.place);
    const AdmitResult second = store().Admit(Address(1), 1, kStart, limits);
    ASSERT_EQ(second.admission, Admission::Admitted) << "the first request was ended";
    // Address 1 running, then given up for eight busy newcomers (the store holds eight): its place
    // now holds another address, whose count the late end of address 1's request must not touch.
    const Limits evicting{0, 10'000, 0, 1'000};
    for (std::uint32_t client = 2; client < 10; ++client) {
        ASSERT_EQ(Admit(client, kStart + 1'000 + client, evicting), Admission::Admitted);
    }
    store().FinishAt(Address(1), second.place);
    for (std::uint32_t client = 2; client < 10; ++client) {
        EXPECT_EQ(Admit(client, kStart + 2'000, limits), Admission::LockedByInProgress) << client;
    }
}

TEST_P(CounterStoreContract, InProgressLimitAboveWhatTheStoreCountsStillLocks) {
    // The largest limit the rules accept; the stores count up to 65535 requests in progress.
    const Limits limits{0, 10'000, 100'000, 60'000};
    int admitted = 0;
    while (admitted < 100'001 && Admit(1, kStart, limits) == Admission::Admitted) {
        ++admitted;
    }
    EXPECT_EQ(admitted, 0xffff);
    EXPECT_EQ(Admit(1, kStart, limits), Admission::Locked);
}

TEST_P(CounterStoreContract, RacingRequestsLockExactlyOnce) {
    std::atomic<int> locks{0};
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const AdmitResult r = store().Admit(Address(1), 7, kStart, Limits{50, 10'000, 1'000, 60'000});
                locks += r.admission == Admission::LockedByRate;
                admitted += r.admission == Admission::Admitted;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(locks.load(), 1);
    EXPECT_EQ(admitted.load(), 50);
    EXPECT_EQ(store().Figures(kStart).lockedAddresses, 1U);
}

TEST_P(CounterStoreContract, LockedUntilTellsTheLockAndAddsNothing) {
    EXPECT_EQ(store().LockedUntil(Address(1), kStart), 0);
    EXPECT_EQ(store().Figures(kStart).trackedAddresses, 0U) << "asking about an address adds none";
    const Limits limits = RateLimits(1, 30'000);
    ASSERT_EQ(AdmitFinished(1, 2, kStart, limits), 1);
    ASSERT_EQ(AdmitFinished(2, 1, kStart, limits), 1);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(store().LockedUntil(Address(1), kStart + 29'999), kStart + 30'000);
        ASSERT_EQ(store().LockedUntil(Address(2), kStart + 29'999), 0);
    }
    EXPECT_EQ(store().LockedUntil(Address(1), kStart + 30'000), 0);
    // Asking counted nothing: the address has its whole budget once the lock ends.
    EXPECT_EQ(AdmitFinished(1, 2, kStart + 30'000, limits), 1);
    EXPECT_EQ(store().Figures(kStart).trackedAddresses, 2U);
}

TEST_P(CounterStoreContract, UnlockLetsAClientInWithAWholeBudgetButKeepsItsRequestsInProgress) {
    const Limits rate = RateLimits(3);
    ASSERT_EQ(AdmitFinished(1, 3, kStart, rate), 3);
    ASSERT_EQ(Admit(1, kStart, rate), Admission::LockedByRate);
    EXPECT_TRUE(store().Unlock(Address(1), kStart + 1));
    EXPECT_EQ(store().LockedUntil(Address(1), kStart + 1), 0);
    EXPECT_EQ(AdmitFinished(1, 3, kStart + 1, rate), 3);  // the bookings that locked it are gone
    EXPECT_EQ(Admit(1, kStart + 1, rate), Admission::LockedByRate);

    // Nothing to let in: an address never seen, one not locked, a lock that has ended.
    EXPECT_FALSE(store().Unlock(Address(2), kStart));
    ASSERT_EQ(AdmitFinished(3, 1, kStart, rate), 1);
    EXPECT_FALSE(store().Unlock(Address(3), kStart));
    EXPECT_FALSE(store().Unlock(Address(1), kStart + 1 + rate.lockout));

    // Requests still running stay counted: the next one over the limit locks again.
    const Limits inProgress{0, 10'000, 2, 60'000};
    ASSERT_EQ(Admit(4, kStart, inProgress), Admission::Admitted);
    ASSERT_EQ(Admit(4, kStart, inProgress), Admission::Admitted);
    ASSERT_EQ(Admit(4, kStart, inProgress), Admission::LockedByInProgress);
    EXPECT_TRUE(store().Unlock(Address(4), kStart));
    EXPECT_EQ(Admit(4, kStart, inProgress), Admission::LockedByInProgress);
}

TEST_P(CounterStoreContract, LockUntilSetsALockFromOutsideButNeverShortensOne) {
    const Limits limits = RateLimits(3, 60'000);
    ASSERT_EQ(AdmitFinished(1, 2, kStart, limits), 2);
    EXPECT_TRUE(store().LockUntil(Address(1), kStart + 1'000, kStart));
    EXPECT_EQ(Admit(1, kStart + 1, limits), Admission::Locked);
    EXPECT_EQ(store().LockedUntil(Address(1), kStart + 1), kStart + 1'000);
    EXPECT_FALSE(store().LockUntil(Address(1), kStart + 500, kStart + 2)) << "a later end runs";
    EXPECT_TRUE(store().LockUntil(Address(1), kStart + 3'000, kStart + 2)) << "a later end replaces it";
    EXPECT_EQ(store().LockedUntil(Address(1), kStart + 2'999), kStart + 3'000);
    // Its bookings stayed (two of three, the first run out by then): one more, then the next locks.
    EXPECT_EQ(AdmitFinished(1, 1, kStart + 3'000, limits), 1);
    EXPECT_EQ(Admit(1, kStart + 3'000, limits), Admission::LockedByRate);

    // An address never seen is taken in locked; an end already past sets nothing.
    EXPECT_TRUE(store().LockUntil(Address(2), kStart + 1'000, kStart));
    EXPECT_EQ(Admit(2, kStart + 999, limits), Admission::Locked);
    EXPECT_EQ(Admit(2, kStart + 1'000, limits), Admission::Admitted);
    EXPECT_FALSE(store().LockUntil(Address(3), kStart, kStart));
    EXPECT_EQ(store().LockedUntil(Address(3), kStart), 0);
}

TEST_P(CounterStoreContract, LogRecordClaimedOncePerPeriod) {
    EXPECT_TRUE(store().ClaimLogRecord(Address(1), kStart, 120'000));
    EXPECT_FALSE(store().ClaimLogRecord(Address(1), kStart + 1, 120'000));
    EXPECT_TRUE(store().ClaimLogRecord(Address(2), kStart + 1, 120'000)) << "per address";
    EXPECT_FALSE(store().ClaimLogRecord(Address(1), kStart + 119'999, 120'000));
    EXPECT_TRUE(store().ClaimLogRecord(Address(1), kStart + 120'000, 120'000));
}

TEST_P(CounterStoreContract, FiguresCountTrackedLockedAndRefused) {
    const Limits limits = RateLimits(1, 10'000);
    for (std::uint32_t client = 0; client < 20; ++client) {
        AdmitFinished(client, client < 5 ? 2 : 1, kStart, limits);
    }
    store().CountRefusal();
    store().CountRefusal();
    const StoreFigures figures = store().Figures(kStart + 1);
    EXPECT_EQ(figures.trackedAddresses, 20U);
    EXPECT_EQ(figures.lockedAddresses, 5U);
    EXPECT_EQ(figures.refusedRequests, 2U);
    EXPECT_GE(figures.capacity, 1024U);
    EXPECT_EQ(store().Figures(kStart + 10'000).lockedAddresses, 0U);
}

// A store of eight addresses: one bucket of the table, so every address competes for it.
TEST_P(CounterStoreContract, FullStoreGivesUpAnIdleAddressNeverALockedOrBusyOne) {
    if (!Forgets()) {
        GTEST_SKIP() << "the farm remembers what this server's table gives up";
    }
    Use(8);
    ASSERT_EQ(store().Figures(kStart).capacity, 8U);
    const Limits limits{1, 10'000, 1, 600'000};
    // Address 0 locked and address 1 with a request in progress, both seen first; 2..7 idle.
    ASSERT_EQ(AdmitFinished(0, 2, kStart, limits), 1);
    ASSERT_EQ(Admit(1, kStart, limits), Admission::Admitted);  // still running
    for (std::uint32_t client = 2; client < 8; ++client) {
        ASSERT_EQ(AdmitFinished(client, 1, kStart + client * 100, limits), 1);
    }
    // Each newcomer takes the place of the idle address seen longest ago.
    for (std::uint32_t client = 8; client < 14; ++client) {
        ASSERT_EQ(AdmitFinished(client, 1, kStart + 1'000 + client * 100, limits), 1);
    }
    const Millis now = kStart + 3'000;  // every booking above still runs
    EXPECT_EQ(store().Figures(now).trackedAddresses, 8U);
    EXPECT_EQ(Admit(0, now, limits), Admission::Locked);
    EXPECT_EQ(Admit(1, now, limits), Admission::LockedByInProgress) << "its request is still counted";
    for (std::uint32_t client = 8; client < 14; ++client) {
        EXPECT_EQ(Admit(client, now, limits), Admission::LockedByRate) << client << " is remembered";
    }
    for (std::uint32_t client = 2; client < 8; ++client) {
        EXPECT_EQ(Admit(client, now, limits), Admission::Admitted) << client << " was forgotten";
    }
}

TEST_P(CounterStoreContract, FullStoreOfBusyAddressesStillCountsANewcomer) {
    if (!Forgets()) {
        GTEST_SKIP() << "the farm remembers what this server's table gives up";
    }
    Use(8);
    const Limits limits{1, 10'000, 0, 600'000};
    for (std::uint32_t client = 0; client < 8; ++client) {
        ASSERT_EQ(Admit(client, kStart + client * 100, limits), Admission::Admitted);  // still running
    }
    EXPECT_EQ(Admit(8, kStart + 1'000, limits), Admission::Admitted);
    EXPECT_EQ(Admit(8, kStart + 1'000, limits), Admission::LockedByRate) << "the newcomer is counted";
    EXPECT_EQ(store().Figures(kStart + 1'000).trackedAddresses, 8U);
    EXPECT_EQ(Admit(0, kStart + 1'100, limits), Admission::Admitted) << "the busy address seen first went";
}

TEST_P(CounterStoreContract, NewcomerStartsClean) {
    // The place an evicted address leaves is laid out anew: no lock, count or log claim carries over.
    Use(8);
    const Limits limits{1, 10'000, 1, 600'000};
    for (std::uint32_t client = 0; client < 8; ++client) {
        AdmitFinished(client, 2, kStart, limits);  // all locked
        ASSERT_TRUE(store().ClaimLogRecord(Address(client), kStart, 600'000));
    }
    const Millis later = kStart + 600'000;
    for (std::uint32_t client = 100; client < 108; ++client) {
        EXPECT_EQ(Admit(client, later, limits), Admission::Admitted) << client;
        EXPECT_TRUE(store().ClaimLogRecord(Address(client), later, 600'000)) << client;
    }
}

TEST_P(CounterStoreContract, MillionDistinctAddressesThroughAFixedStore) {
    Use(10'000);
    const Limits limits = RateLimits(1, 60'000);
    constexpr std::uint32_t kFlood = 1'000'000;
    for (std::uint32_t n = 0; n < kFlood; ++n) {
        ASSERT_EQ(Admit(n, kStart + n / 10, limits), Admission::Admitted) << n;
        store().Finish(Address(n));
    }
    const StoreFigures figures = store().Figures(kStart + kFlood / 10);
    EXPECT_LE(figures.trackedAddresses, figures.capacity);
    EXPECT_GE(figures.trackedAddresses, figures.capacity * 9 / 10);
    // The latest thousand addresses are still counted: their second request locks.
    for (std::uint32_t n = kFlood - 1'000; n < kFlood; ++n) {
        ASSERT_EQ(Admit(n, kStart + kFlood / 10, limits), Admission::LockedByRate) << n;
    }
}

}  // namespace
}  // namespace defense
