// The shared list of clients locked now: what a lock writes, what ends it, how it is bounded.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "defense/AddressList.h"
#include "defense/ClientKey.h"
#include "defense/LockRegistry.h"

namespace {

using defense::ClientAddress;
using defense::LockRegistry;
using defense::Rule;

ClientAddress V4(std::uint32_t n) {
    return defense::MappedV4({static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                              static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
}

struct Block {
    explicit Block(std::size_t slots)
        : bytes(LockRegistry::BytesFor(slots)), memory(new unsigned char[bytes]) {}
    std::size_t bytes;
    std::unique_ptr<unsigned char[]> memory;
};

TEST(LockRegistryTest, ListsRunningLocksOncePerAddressUntilTheyEndOrAreForgotten) {
    Block block(1024);
    LockRegistry locks = LockRegistry::Create(block.memory.get(), block.bytes).value();
    const ClientAddress a = *defense::ParseAddress("192.0.2.7");
    const ClientAddress b = defense::CountingKey(*defense::ParseAddress("2001:db8::1"), 64);
    ASSERT_TRUE(locks.Record(a, Rule::PageRate, "www.example.com/news.php", 5'000, 1'000));
    ASSERT_TRUE(locks.Record(b, Rule::InProgress, std::string(200, 'x'), 6'000, 1'000));
    // A second lock of the same address replaces its entry.
    ASSERT_TRUE(locks.Record(a, Rule::InProgress, "/again", 9'000, 4'000));

    auto listed = locks.Locked(4'000, 100);
    ASSERT_EQ(listed.size(), 2u);
    std::sort(listed.begin(), listed.end(), [](const auto& x, const auto& y) { return x.until < y.until; });
    EXPECT_EQ(defense::KeyText(listed[0].address, 64), "2001:db8::/64");
    EXPECT_EQ(listed[0].page.size(), LockRegistry::kPageBytes) << "a long page is cut";
    EXPECT_EQ(defense::KeyText(listed[1].address, 64), "192.0.2.7");
    EXPECT_EQ(listed[1].rule, Rule::InProgress);
    EXPECT_EQ(listed[1].page, "/again");

    EXPECT_EQ(locks.Locked(5'999, 100).size(), 2u);
    EXPECT_EQ(locks.Locked(6'000, 100).size(), 1u) << "an ended lock is not listed";
    locks.Forget(a);
    EXPECT_TRUE(locks.Locked(6'000, 100).empty());
    EXPECT_EQ(locks.Locked(0, 1).size(), 1u) << "at most the limit";

    // The same block opened by another process sees the same list.
    LockRegistry other = LockRegistry::Attach(block.memory.get(), block.bytes).value();
    EXPECT_EQ(other.Locked(2'000, 100).size(), 1u);
}

TEST(LockRegistryTest, HoldsTenThousandAtOnceAndCountsWhatFindsNoSlot) {
    Block block(LockRegistry::kDefaultSlots);
    LockRegistry locks = LockRegistry::Create(block.memory.get(), block.bytes).value();
    for (std::uint32_t i = 0; i < 10'000; ++i) {
        locks.Record(V4(0x0a000000 + i), Rule::PageRate, "/p", 60'000, 1'000);
    }
    EXPECT_EQ(locks.Locked(1'000, 100'000).size(), 10'000u);
    EXPECT_EQ(locks.Unlisted(), 0u);
    for (std::uint32_t i = 0; i < 20'000; ++i) {
        locks.Record(V4(0x0b000000 + i), Rule::PageRate, "/p", 60'000, 1'000);
    }
    EXPECT_EQ(locks.Locked(1'000, 100'000).size() + locks.Unlisted(), 30'000u);
    EXPECT_GT(locks.Unlisted(), 0u);
    // Ended locks free their slots for new ones.
    EXPECT_TRUE(locks.Record(V4(0x0c000000), Rule::PageRate, "/p", 70'000, 60'001));
}

TEST(LockRegistryTest, ConcurrentWritersNeverShowATornEntry) {
    Block block(256);
    LockRegistry locks = LockRegistry::Create(block.memory.get(), block.bytes).value();
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t) {
        writers.emplace_back([&, t] {
            for (std::uint32_t i = 0; !stop; ++i) {
                const std::uint32_t n = i % 64;
                // Every entry's page names its own address, so a mix of two writes shows.
                locks.Record(V4(n), t == 0 ? Rule::PageRate : Rule::InProgress, defense::KeyText(V4(n), 64),
                             1'000'000, 1);
            }
        });
    }
    for (int round = 0; round < 2'000; ++round) {
        for (const auto& entry : locks.Locked(2, 1'000)) {
            ASSERT_EQ(entry.page, defense::KeyText(entry.address, 64));
        }
    }
    stop = true;
    for (auto& writer : writers) {
        writer.join();
    }
}

}  // namespace
