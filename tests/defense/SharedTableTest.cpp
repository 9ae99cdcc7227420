#include "defense/SharedTable.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <thread>
#include <vector>

#include "StoreTestSupport.h"
#include "defense/KeyedHash.h"
#include "defense/TableWords.h"

namespace defense {
namespace {

using storetest::Address;
using storetest::kStart;
using storetest::Make;
using storetest::RateLimits;
using storetest::SharedBlock;

class SharedTableTest : public ::testing::Test {
protected:
    explicit SharedTableTest(std::size_t addresses = 1024)
        : block_(SharedTable::BytesFor(addresses)), table_(Make(block_)) {}

    // Admits `count` requests at `now` (each finished at once); how many were admitted.
    int AdmitFinished(std::uint32_t client, int count, Millis now, const Limits& limits,
                      std::uint64_t page = 1) {
        int admitted = 0;
        for (int i = 0; i < count; ++i) {
            if (table_.Admit(Address(client), page, now, limits).admission == Admission::Admitted) {
                table_.Finish(Address(client));
                ++admitted;
            }
        }
        return admitted;
    }

    SharedBlock block_;
    SharedTable table_;
};

TEST(SharedTableLayout, SixtyFourBytesPerAddressAndOneHeader) {
    for (std::size_t addresses : {1U, 8U, 100'000U, 1'000'000U}) {
        const std::size_t rounded = (addresses + 7) / 8 * 8;
        EXPECT_EQ(SharedTable::BytesFor(addresses), rounded * 64 + 64 + 63) << addresses;
    }
    SharedBlock block(SharedTable::BytesFor(100'000));
    auto table = SharedTable::Create(block.data(), block.size());
    ASSERT_TRUE(table) << table.failure().description;
    EXPECT_GE(table->Capacity(), 100'000U);
    EXPECT_LE(table->Capacity(), 100'008U);
}

TEST(SharedTableLayout, RefusesBlocksItCannotUse) {
    std::vector<unsigned char> small(200);
    EXPECT_FALSE(SharedTable::Create(small.data(), small.size()));
    EXPECT_FALSE(SharedTable::Create(nullptr, 1 << 20));

    std::vector<unsigned char> garbage(SharedTable::BytesFor(64), 0xAB);
    EXPECT_FALSE(SharedTable::Attach(garbage.data(), garbage.size()));

    // A table laid out for more addresses than the block the caller now names.
    SharedBlock block(SharedTable::BytesFor(1024));
    ASSERT_TRUE(SharedTable::Create(block.data(), block.size()));
    EXPECT_FALSE(SharedTable::Attach(block.data(), SharedTable::BytesFor(512)));
    EXPECT_TRUE(SharedTable::Attach(block.data(), block.size()));
}

TEST_F(SharedTableTest, AttachedViewSharesTheCounts) {
    auto other = SharedTable::Attach(block_.data(), block_.size());
    ASSERT_TRUE(other);
    EXPECT_EQ(AdmitFinished(1, 3, kStart, RateLimits(3)), 3);
    EXPECT_EQ(other.value().Admit(Address(1), 1, kStart, RateLimits(3)).admission, Admission::LockedByRate);
}

TEST_F(SharedTableTest, HeaderOverwrittenByAnotherProcessNeverLeadsOutOfTheBlock) {
    auto attached = SharedTable::Attach(block_.data(), block_.size());
    ASSERT_TRUE(attached);
    EXPECT_EQ(AdmitFinished(1, 3, kStart, RateLimits(3)), 3);
    // Every process of the server can write the block; the parent, which reads it for the figures,
    // runs as the superuser. Its layout is read once, when a view is made.
    const auto address = reinterpret_cast<std::uintptr_t>(block_.data());
    auto* header = static_cast<unsigned char*>(block_.data()) + (64 - address % 64) % 64;
    for (const int fill : {0xFF, 0x00}) {  // memset takes the byte as an int
        std::memset(header, fill, 64);
        for (SharedTable* table : {&table_, &attached.value()}) {
            EXPECT_EQ(table->Capacity(), 1024U);
            for (std::uint32_t client = 0; client < 2000; ++client) {
                table->Admit(Address(client), 1, kStart, RateLimits(3));
                table->Finish(Address(client));
                table->ClaimLogRecord(Address(client), kStart, 1000);
            }
            const StoreFigures figures = table->Figures(kStart);
            EXPECT_GT(figures.trackedAddresses, 1000U);
            EXPECT_LE(figures.trackedAddresses, 1024U);
        }
    }
}

TEST_F(SharedTableTest, OldBookingsNeverComeBack) {
    // Page schedules are kept modulo half a minute: a page left alone for minutes while the
    // address stays busy elsewhere must start with its whole budget, whenever it comes back.
    const Limits limits = RateLimits(12);
    for (Millis gap = 30'000; gap <= 300'000; gap += 7'777) {
        const std::uint32_t client = static_cast<std::uint32_t>(gap);
        ASSERT_EQ(AdmitFinished(client, 12, kStart, limits, 1), 12);
        for (Millis t = 5'000; t < gap; t += 5'000) {
            // Several at once: the later ones of a burst book the page they hold straight away.
            ASSERT_EQ(AdmitFinished(client, 3, kStart + t, limits, 2), 3);
        }
        EXPECT_EQ(AdmitFinished(client, 12, kStart + gap, limits, 1), 12) << gap;
    }
}

TEST_F(SharedTableTest, EndedLockAndOldRecordStayEndedWhileTheAddressStaysActive) {
    // Lock ends and record times are kept modulo 2^32 ms (49.7 days); an address that keeps
    // coming back must not find them in the future again weeks later.
    const Limits limits = RateLimits(2, 1'000);
    AdmitFinished(1, 2, kStart, limits);
    ASSERT_EQ(table_.Admit(Address(1), 1, kStart, limits).admission, Admission::LockedByRate);
    ASSERT_TRUE(table_.ClaimLogRecord(Address(1), kStart, 1'000));
    constexpr Millis kHour = 3'600'000;
    for (Millis t = kHour; t < 60 * 24 * kHour; t += kHour) {
        ASSERT_EQ(AdmitFinished(1, 1, kStart + t, limits), 1) << t / kHour << " hours on";
    }
    EXPECT_TRUE(table_.ClaimLogRecord(Address(1), kStart + 40 * 24 * kHour, 1'000));
}

TEST_F(SharedTableTest, EarlierClockReadingsOfOtherWorkersCountAsUsual) {
    // Workers read the clock when their request began, so a later reading may come first.
    const Limits limits{3, 10'000, 2, 60'000};
    ASSERT_EQ(table_.Admit(Address(1), 1, kStart + 200, limits).admission, Admission::Admitted);
    ASSERT_EQ(table_.Admit(Address(1), 1, kStart + 50, limits).admission, Admission::Admitted);
    EXPECT_EQ(table_.Admit(Address(1), 1, kStart + 40, limits).admission, Admission::LockedByInProgress);
    EXPECT_EQ(table_.Admit(Address(1), 1, kStart + 30, limits).admission, Admission::Locked);
    EXPECT_FALSE(table_.ClaimLogRecord(Address(1), kStart + 300, 60'000) &&
                 table_.ClaimLogRecord(Address(1), kStart + 100, 60'000));

    AdmitFinished(2, 3, kStart + 200, limits);
    EXPECT_EQ(table_.Admit(Address(2), 1, kStart + 100, limits).admission, Admission::LockedByRate);
}

TEST_F(SharedTableTest, PagesAreCountedApartButSpreadingDoesNotEscape) {
    const Limits limits = RateLimits(5);
    // Up to eight pages at once: each has its own budget.
    for (std::uint64_t page = 1; page <= 8; ++page) {
        EXPECT_EQ(AdmitFinished(1, 5, kStart, limits, page), 5) << page;
    }
    EXPECT_EQ(AdmitFinished(1, 1, kStart, limits, 3), 0);

    // A flood spread over many pages inherits the busiest pages' bookings: locked well before
    // it could make five requests of every page.
    int admitted = 0;
    for (std::uint64_t page = 1; page <= 100 && AdmitFinished(2, 1, kStart, limits, page) == 1; ++page) {
        ++admitted;
    }
    EXPECT_LE(admitted, 45);
    EXPECT_EQ(table_.Admit(Address(2), 1'000, kStart, limits).admission, Admission::Locked);

    // A client browsing many pages at a normal pace is never locked.
    for (std::uint64_t page = 1; page <= 500; ++page) {
        ASSERT_EQ(AdmitFinished(3, 1, kStart + static_cast<Millis>(page) * 500, limits, page), 1) << page;
    }
}

// Requests from many threads and processes at the same instant: how they came out.
struct Tally {
    std::atomic<std::uint64_t> admitted{0};
    std::atomic<std::uint64_t> lockedBy{0};
    std::atomic<std::uint64_t> locked{0};
};

void Hammer(SharedTable table, Tally& tally, std::uint32_t firstClient, std::uint32_t clients, int requests,
            const Limits& limits) {
    for (int i = 0; i < requests; ++i) {
        const std::uint32_t client = firstClient + static_cast<std::uint32_t>(i) % clients;
        const AdmitResult result = table.Admit(Address(client), 1, kStart, limits);
        switch (result.admission) {
            case Admission::Admitted:
                tally.admitted.fetch_add(1);
                table.Finish(Address(client));
                break;
            case Admission::LockedByRate:
            case Admission::LockedByInProgress:
                tally.lockedBy.fetch_add(1);
                break;
            case Admission::Locked:
                tally.locked.fetch_add(1);
                break;
        }
    }
}

TEST(SharedTableConcurrency, ThreadsCountEveryAddressExactly) {
    SharedBlock block(SharedTable::BytesFor(1024));
    SharedTable table = Make(block);
    constexpr std::uint32_t kClients = 16;
    constexpr int kThreads = 8;
    constexpr int kRequests = 4'000;  // per thread, over all clients: far over the limit
    const Limits limits = RateLimits(500);
    Tally tally;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(Hammer, table, std::ref(tally), 0U, kClients, kRequests, limits);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(tally.admitted.load(), kClients * 500U);
    EXPECT_EQ(tally.lockedBy.load(), kClients) << "one lock per address";
    EXPECT_EQ(tally.admitted + tally.lockedBy + tally.locked, std::uint64_t{kThreads} * kRequests);
    EXPECT_EQ(table.Figures(kStart).trackedAddresses, kClients);
}

TEST(SharedTableConcurrency, ProcessesShareOneBlock) {
    SharedBlock block(SharedTable::BytesFor(1024));
    SharedTable table = Make(block);
    // The tally lives in shared memory too, so the children can report into it.
    void* tallyMemory =
        ::mmap(nullptr, sizeof(Tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(tallyMemory, MAP_FAILED);
    auto* tally = new (tallyMemory) Tally;
    constexpr std::uint32_t kClients = 8;
    constexpr int kProcesses = 4;
    constexpr int kRequests = 3'000;
    const Limits rate = RateLimits(700);
    // At most one request in progress per thread: never over, and back to zero at the end.
    const Limits inProgress{0, 10'000, 2 * kProcesses, 60'000};

    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto attached = SharedTable::Attach(block.data(), block.size());
            if (!attached) {
                ::_exit(2);
            }
            std::thread second(Hammer, *attached, std::ref(*tally), 0U, kClients, kRequests, rate);
            Hammer(*attached, *tally, 0, kClients, kRequests, rate);
            second.join();
            std::thread third(Hammer, *attached, std::ref(*tally), 100U, kClients, kRequests, inProgress);
            Hammer(*attached, *tally, 100, kClients, kRequests, inProgress);
            third.join();
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(tally->admitted.load(), kClients * 700U + 2 * std::uint64_t{kRequests} * kProcesses);
    EXPECT_EQ(tally->lockedBy.load(), kClients);
    // Every admitted request finished: each address's count is back to zero.
    const Limits one{0, 10'000, 1, 60'000};
    for (std::uint32_t client = 100; client < 100 + kClients; ++client) {
        EXPECT_EQ(table.Admit(Address(client), 2, kStart, one).admission, Admission::Admitted) << client;
        EXPECT_EQ(table.Admit(Address(client), 2, kStart, one).admission, Admission::LockedByInProgress)
            << client;
    }
    ::munmap(tallyMemory, sizeof(Tally));
}

TEST(SharedTableConcurrency, AddressesBackAfterMinutesAreNotLockedByOldBookings) {
    // Requests of many workers at once (one clock, as the server's workers share) for addresses
    // whose last bookings are minutes old, far enough for the page schedule's clock to have wrapped.
    SharedBlock block(SharedTable::BytesFor(1024));
    SharedTable table = Make(block);
    constexpr std::uint32_t kClients = 16;
    constexpr int kThreads = 4;
    const Limits limits = RateLimits(1'000, 60'000);
    std::atomic<int> refused{0};
    std::barrier roundStart(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (Millis round = 0; round < 1'000; ++round) {
                roundStart.arrive_and_wait();
                for (std::uint32_t client = 0; client < kClients; ++client) {
                    const Millis now = kStart + round * 116'072 + t;  // 15 s short of 4 wraps
                    if (table.Admit(Address(client), 1, now, limits).admission != Admission::Admitted) {
                        refused.fetch_add(1);
                    } else {
                        table.Finish(Address(client));
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(refused.load(), 0);
}

TEST(SharedTableConcurrency, ALayoutTakenForDeadNeverOverwritesTheEntryLaterOn) {
    SharedBlock block(SharedTable::BytesFor(8));  // one bucket: addresses keep replacing each other
    SharedTable table = Make(block);
    // The layout as another process sees it: the header line, then the bucket's eight keys and
    // its entries of 56 bytes, each starting with its activity word.
    const auto address = reinterpret_cast<std::uintptr_t>(block.data());
    auto* header = static_cast<unsigned char*>(block.data()) + (64 - address % 64) % 64;
    HashKey hashKey;
    std::memcpy(&hashKey.k0, header + 24, 8);
    std::memcpy(&hashKey.k1, header + 32, 8);
    auto* keys = reinterpret_cast<std::atomic<std::uint64_t>*>(header + 64);
    const auto activity = [&](int i) {
        return reinterpret_cast<std::atomic<std::uint64_t>*>(header + 128 + 56 * i)->load();
    };
    constexpr std::uint32_t kFirst = 1'000;
    constexpr std::uint32_t kClients = 64;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (std::uint32_t n = 0;; ++n) {
            table.Admit(Address(kFirst + n % kClients), 1, kStart, Limits{0, 10'000, 0, 60'000});
        }
    }
    // Stop the worker after it claimed an entry and before it wrote any of its words.
    std::uint32_t stalledClient = 0;
    for (int attempt = 0; attempt < 200'000 && stalledClient == 0; ++attempt) {
        ::kill(child, SIGSTOP);
        int status = 0;
        ::waitpid(child, &status, WUNTRACED);
        for (int i = 0; i < 8 && stalledClient == 0; ++i) {
            const std::uint64_t key = keys[i].load();
            if (words::StateOfKey(key) != words::KeyState::Claimed ||
                words::DecodeActivity(activity(i), key).ours) {
                continue;
            }
            for (std::uint32_t n = kFirst; n < kFirst + kClients; ++n) {
                const std::uint64_t hash = KeyedHash(hashKey, Address(n).bytes.data(), 16);
                if (words::ClaimedKey(words::CommittedKey(hash)) == key) {
                    stalledClient = n;
                }
            }
        }
        if (stalledClient == 0) {
            ::kill(child, SIGCONT);
        }
    }
    if (stalledClient == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        GTEST_SKIP() << "the worker was never caught half-way through a layout";
    }
    // Another request of the address takes the stalled claim for dead and locks the address.
    const Limits limits = RateLimits(1, 600'000);
    EXPECT_EQ(table.Admit(Address(stalledClient), 1, kStart, limits).admission, Admission::Admitted);
    EXPECT_EQ(table.Admit(Address(stalledClient), 1, kStart, limits).admission, Admission::LockedByRate);
    // The stalled worker goes on; what it meant to lay out must not replace the lock.
    ::kill(child, SIGCONT);
    ::usleep(20'000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(table.Admit(Address(stalledClient), 1, kStart + 1'000, limits).admission, Admission::Locked);
}

TEST(SharedTableConcurrency, WorkersKilledMidRequestBlockNobody) {
    SharedBlock block(SharedTable::BytesFor(64));  // small: claims, evictions and updates all race
    SharedTable table = Make(block);
    constexpr std::uint32_t kClients = 200;
    const Limits limits{1'000'000, 10'000, 0, 60'000};
    std::vector<pid_t> children;
    for (int p = 0; p < 4; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (std::uint32_t n = static_cast<std::uint32_t>(p);; n += 7) {
                table.Admit(Address(n % kClients), n, kStart, limits);  // never finished: the worker dies
                table.ClaimLogRecord(Address(n % kClients), kStart, 1'000);
            }
        }
        children.push_back(child);
    }
    ::usleep(100'000);
    for (const pid_t child : children) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    // Whatever the dead left half-done, every address is served again. (Their unfinished requests
    // stay counted: the table resets no count, so the in-progress check is off here.)
    const Limits one{10, 10'000, 0, 60'000};
    const Millis later = kStart + 61'000;
    for (std::uint32_t client = 0; client < kClients; ++client) {
        ASSERT_EQ(table.Admit(Address(client), 1, later, one).admission, Admission::Admitted) << client;
        table.Finish(Address(client));
    }
    EXPECT_LE(table.Figures(later).trackedAddresses, table.Capacity());
}

}  // namespace
}  // namespace defense
