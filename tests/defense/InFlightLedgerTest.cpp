// The ledger of requests in progress, with the real shared counting table in memory shared with
// forked processes that are killed while they hold requests, as the web server's workers can be.

#include "defense/InFlightLedger.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "defense/SharedTable.h"

namespace defense {
namespace {

constexpr Millis kStart = 5'000'000'000;

ClientAddress Address(std::uint8_t n) {
    ClientAddress address;
    address.bytes[10] = 0xff;
    address.bytes[11] = 0xff;
    address.bytes[12] = 192;
    address.bytes[15] = n;
    return address;
}

const ClientAddress kA = Address(1);
const ClientAddress kB = Address(2);
const ClientAddress kC = Address(3);

// Requests in progress per address are limited, nothing else.
Limits InProgressLimit(std::uint32_t most) {
    return {0, 10'000, most, 1};
}

// Anonymous shared memory, as the web server's parent maps it before it forks.
class SharedMemory {
public:
    explicit SharedMemory(std::size_t bytes) : bytes_(bytes) {
        data_ = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (data_ == MAP_FAILED) {
            throw std::runtime_error("mmap");
        }
    }
    ~SharedMemory() { ::munmap(data_, bytes_); }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    void* data() const { return data_; }
    std::size_t size() const { return bytes_; }

private:
    std::size_t bytes_;
    void* data_;
};

// A process that runs `work` and then waits to be killed; started once `work` is done (or, with
// `ready` false, as soon as it runs).
class Worker {
public:
    explicit Worker(const std::function<void()>& work, bool waitForWork = true) {
        int fds[2];
        if (::pipe(fds) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            if (!waitForWork) {
                (void)!::write(fds[1], "r", 1);
            }
            work();
            if (waitForWork) {
                (void)!::write(fds[1], "r", 1);
            }
            for (;;) {
                ::pause();
            }
        }
        ::close(fds[1]);
        char ready = 0;
        (void)!::read(fds[0], &ready, 1);
        ::close(fds[0]);
    }
    ~Worker() { Kill(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    pid_t Pid() const { return pid_; }
    /// SIGKILL, and reaped: its id then names no process.
    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

class InFlightLedgerTest : public ::testing::Test {
protected:
    explicit InFlightLedgerTest(std::size_t regions = 4, std::size_t slots = 8)
        : tableMemory_(SharedTable::BytesFor(1024)),
          ledgerMemory_(InFlightLedger::BytesFor(regions, slots)),
          table_(*SharedTable::Create(tableMemory_.data(), tableMemory_.size())),
          ledger_(*InFlightLedger::Create(ledgerMemory_.data(), ledgerMemory_.size(), regions, slots)) {}

    // A worker process's store: its own view of the ledger, its region claimed.
    LedgeredStore WorkerStore() {
        LedgeredStore store(table_, *InFlightLedger::Attach(ledgerMemory_.data(), ledgerMemory_.size()));
        store.Ledger().ClaimRegion(::getpid(), table_);
        return store;
    }

    // The requests of `client` in progress in the table, read through the limit: the smallest
    // limit above them admits one more.
    std::uint32_t InProgress(const ClientAddress& client) {
        for (std::uint32_t count = 0; count < 100; ++count) {
            now_ += 5;  // past the 1 ms lock each refused probe sets
            if (table_.Admit(client, 7, now_, InProgressLimit(count + 1)).admission == Admission::Admitted) {
                table_.Finish(client);
                return count;
            }
        }
        return 100;
    }

    SharedMemory tableMemory_;
    SharedMemory ledgerMemory_;
    SharedTable table_;
    InFlightLedger ledger_;
    Millis now_ = kStart;
};

TEST(InFlightLedgerLayout, SizeAndBlocksItCannotUse) {
    // One line of header, and per region one line plus 24 bytes a slot, rounded to whole lines.
    EXPECT_EQ(InFlightLedger::BytesFor(32, 264), 64 + 63 + 32 * (64 + 264 * 24));
    EXPECT_EQ(InFlightLedger::BytesFor(512, 12), 64 + 63 + 512 * 384);
    EXPECT_EQ(InFlightLedger::BytesFor(1, 1), 64 + 63 + 128);
    EXPECT_EQ(InFlightLedger::BytesFor(0, 8), std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(InFlightLedger::BytesFor(8, InFlightLedger::kMaxSlots + 1),
              std::numeric_limits<std::size_t>::max());

    SharedMemory memory(InFlightLedger::BytesFor(4, 16));
    EXPECT_FALSE(InFlightLedger::Create(memory.data(), memory.size(), 8, 16)) << "does not fit";
    EXPECT_FALSE(InFlightLedger::Create(memory.data(), memory.size(), 4, 0));
    EXPECT_FALSE(InFlightLedger::Attach(memory.data(), memory.size())) << "zeros hold no ledger";
    ASSERT_TRUE(InFlightLedger::Create(memory.data(), memory.size(), 4, 16));
    const auto attached = InFlightLedger::Attach(memory.data(), memory.size());
    ASSERT_TRUE(attached);
    EXPECT_EQ(attached->Regions(), 4u);
    EXPECT_EQ(attached->SlotsPerRegion(), 16u);
    EXPECT_FALSE(InFlightLedger::Attach(memory.data(), InFlightLedger::BytesFor(4, 8))) << "a shorter block";
}

TEST_F(InFlightLedgerTest, AKilledProcessesRequestsAreFinishedAndNobodyElses) {
    // This process serves one request of A, which must stay counted.
    LedgeredStore mine = WorkerStore();
    ASSERT_EQ(mine.Admit(kA, 1, kStart, InProgressLimit(3)).admission, Admission::Admitted);

    Worker worker([&] {
        LedgeredStore store = WorkerStore();
        store.Admit(kA, 1, kStart, InProgressLimit(3));
        store.Admit(kA, 1, kStart, InProgressLimit(3));
        store.Admit(kB, 1, kStart, InProgressLimit(3));
        store.Finish(kB);  // ended before the kill: nothing of it left to finish
        for (int i = 0; i < 4; ++i) {
            store.Admit(kC, 1, kStart, InProgressLimit(3));  // the fourth is refused
        }
    });
    EXPECT_EQ(InProgress(kA), 3u);
    EXPECT_EQ(InProgress(kC), 3u);
    EXPECT_EQ(ledger_.Figures().regionsInUse, 2u);

    const pid_t pid = worker.Pid();
    worker.Kill();
    EXPECT_EQ(ledger_.ReleaseProcess(pid, table_), 5u);
    EXPECT_EQ(InProgress(kA), 1u) << "this process's request is still in progress";
    EXPECT_EQ(InProgress(kB), 0u);
    EXPECT_EQ(InProgress(kC), 0u);
    EXPECT_EQ(ledger_.ReleaseProcess(pid, table_), 0u) << "released once";
    EXPECT_EQ(ledger_.Figures().regionsInUse, 1u);
    EXPECT_EQ(ledger_.Figures().released, 5u);

    mine.Finish(kA);
    EXPECT_EQ(InProgress(kA), 0u);
    EXPECT_FALSE(mine.Ledger().ClearOne(kA)) << "its slot was cleared when it ended";
}

TEST_F(InFlightLedgerTest, AProcessKilledAtAnyInstructionLeavesNoCountBehind) {
    std::mt19937 random(20260613);
    for (int round = 0; round < 40; ++round) {
        // Two threads admit and finish as fast as they can until the kill, wherever it falls.
        Worker worker(
            [&] {
                LedgeredStore store = WorkerStore();
                const auto hammer = [&store] {
                    for (;;) {
                        if (store.Admit(kA, 1, kStart, InProgressLimit(1000)).admission ==
                            Admission::Admitted) {
                            store.Finish(kA);
                        }
                    }
                };
                std::thread second(hammer);
                hammer();
            },
            false);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        const pid_t pid = worker.Pid();
        worker.Kill();
        ledger_.ReleaseProcess(pid, table_);
        ASSERT_EQ(InProgress(kA), 0u) << "round " << round;
    }
    EXPECT_EQ(ledger_.Figures().regionsInUse, 0u);
}

TEST_F(InFlightLedgerTest, RegionsAreTakenFreeFirstThenFromProcessesThatAreGone) {
    // Four regions: three workers hold one each; the one killed is never released (its end
    // went unnoticed), and it held a request of A.
    Worker gone([&] { WorkerStore().Admit(kA, 1, kStart, InProgressLimit(5)); });
    Worker second([&] { WorkerStore(); });
    Worker third([&] { WorkerStore(); });
    const pid_t gonePid = gone.Pid();
    gone.Kill();
    ASSERT_EQ(InProgress(kA), 1u);

    // The fourth process gets the free region and leaves A alone.
    auto fourth = *InFlightLedger::Attach(ledgerMemory_.data(), ledgerMemory_.size());
    ASSERT_TRUE(fourth.ClaimRegion(::getpid(), table_));
    EXPECT_EQ(InProgress(kA), 1u);

    // The next takes over the region of the process that is gone, finishing its request.
    Worker fifth([&] {
        auto ledger = *InFlightLedger::Attach(ledgerMemory_.data(), ledgerMemory_.size());
        if (!ledger.ClaimRegion(::getpid(), table_)) {
            ::_exit(1);
        }
    });
    EXPECT_EQ(InProgress(kA), 0u);
    EXPECT_EQ(ledger_.Figures().regionsInUse, 4u);
    EXPECT_EQ(ledger_.Figures().released, 1u);
    EXPECT_EQ(ledger_.ReleaseProcess(gonePid, table_), 0u) << "its region has another owner now";

    // With every region held by a live process, one more process counts without recording.
    LedgeredStore sixth(table_, *InFlightLedger::Attach(ledgerMemory_.data(), ledgerMemory_.size()));
    EXPECT_FALSE(sixth.Ledger().ClaimRegion(::getpid() + 100000, table_));
    EXPECT_EQ(sixth.Admit(kB, 1, kStart, InProgressLimit(5)).admission, Admission::Admitted);
    EXPECT_EQ(InProgress(kB), 1u);
    sixth.Finish(kB);
    EXPECT_EQ(InProgress(kB), 0u);
    EXPECT_EQ(ledger_.Figures().processesWithoutRegion, 1u);
}

TEST_F(InFlightLedgerTest, AProcessWithTheIdOfOneThatDiedStartsWithAnEmptyRegion) {
    Worker gone([&] { WorkerStore().Admit(kA, 1, kStart, InProgressLimit(5)); });
    const pid_t pid = gone.Pid();
    gone.Kill();
    ASSERT_EQ(InProgress(kA), 1u);

    // The system gave the id to a new worker before the old one's end was noticed.
    LedgeredStore reborn(table_, *InFlightLedger::Attach(ledgerMemory_.data(), ledgerMemory_.size()));
    ASSERT_TRUE(reborn.Ledger().ClaimRegion(pid, table_));
    EXPECT_EQ(InProgress(kA), 0u);
    EXPECT_FALSE(reborn.Ledger().ClearOne(kA)) << "nothing of the old process is left in it";
    EXPECT_EQ(ledger_.Figures().regionsInUse, 1u);
}

class InFlightLedgerSmallRegion : public InFlightLedgerTest {
protected:
    InFlightLedgerSmallRegion() : InFlightLedgerTest(2, 2) {}
};

TEST_F(InFlightLedgerSmallRegion, AFullRegionStillCountsAndSaysItCouldNotRecord) {
    Worker worker([&] {
        LedgeredStore store = WorkerStore();
        for (int i = 0; i < 3; ++i) {
            store.Admit(kA, 1, kStart, InProgressLimit(5));
        }
    });
    EXPECT_EQ(InProgress(kA), 3u);
    EXPECT_EQ(ledger_.Figures().unrecorded, 1u);
    const pid_t pid = worker.Pid();
    worker.Kill();
    EXPECT_EQ(ledger_.ReleaseProcess(pid, table_), 2u);
    EXPECT_EQ(InProgress(kA), 1u) << "the request that found no slot stays counted";
}

}  // namespace
}  // namespace defense
