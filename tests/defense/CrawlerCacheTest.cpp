// The crawler verdicts every process of the server shares: one lookup per address, verdicts for
// their time, per whole address and domain set, in a fixed block.
#include "defense/CrawlerCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "defense/AddressList.h"

namespace {

using namespace defense;

constexpr Millis kSecond = 1000;
constexpr std::uint64_t kBaidu = 0x1111;
constexpr std::uint64_t kGoogle = 0x2222;

ClientAddress Address(const std::string& text) {
    return ParseAddress(text).value();
}

// A block of plain memory standing for the server's shared block.
class Block {
public:
    explicit Block(std::size_t entries) : words_(CrawlerCache::BytesFor(entries) / 8 + 1) {}
    void* Data() { return words_.data(); }
    std::size_t Bytes() const { return words_.size() * 8; }
    CrawlerCache Create() { return CrawlerCache::Create(Data(), Bytes()).value(); }

private:
    std::vector<std::uint64_t> words_;
};

TEST(CrawlerCache, OneClaimUntilItsVerdictAndEachVerdictForItsTime) {
    Block block(CrawlerCache::kBucketEntries);  // one bucket: the addresses meet in it
    CrawlerCache cache = block.Create();
    const ClientAddress crawler = Address("220.181.108.75");
    const ClientAddress claimant = Address("198.51.100.7");
    const Millis t = 5000 * kSecond;

    EXPECT_EQ(cache.Find(crawler, kBaidu, t), CrawlerVerdict::Unknown);
    EXPECT_TRUE(cache.Claim(crawler, kBaidu, t));
    EXPECT_FALSE(cache.Claim(crawler, kBaidu, t)) << "one lookup at a time";
    EXPECT_EQ(cache.Find(crawler, kBaidu, t), CrawlerVerdict::Unknown) << "a mark is no verdict";
    cache.Record(crawler, kBaidu, true, t + kSecond);
    EXPECT_TRUE(cache.Claim(claimant, kBaidu, t));
    cache.Record(claimant, kBaidu, false, t + kSecond);

    struct Probe {
        Millis at;
        CrawlerVerdict crawler;
        CrawlerVerdict claimant;
    };
    const Millis hour = CrawlerCache::kNotVerifiedFor;
    const Millis day = CrawlerCache::kVerifiedFor;
    const Probe probes[] = {
        {t + kSecond, CrawlerVerdict::Verified, CrawlerVerdict::NotVerified},
        {t + hour, CrawlerVerdict::Verified, CrawlerVerdict::NotVerified},
        {t + kSecond + hour, CrawlerVerdict::Verified, CrawlerVerdict::Unknown},
        {t + day, CrawlerVerdict::Verified, CrawlerVerdict::Unknown},
        {t + kSecond + day, CrawlerVerdict::Unknown, CrawlerVerdict::Unknown},
    };
    for (const Probe& p : probes) {
        EXPECT_EQ(cache.Find(crawler, kBaidu, p.at), p.crawler) << (p.at - t) / kSecond;
        EXPECT_EQ(cache.Find(claimant, kBaidu, p.at), p.claimant) << (p.at - t) / kSecond;
    }
    EXPECT_FALSE(cache.Claim(claimant, kBaidu, t + hour)) << "a verdict needs no lookup";
    EXPECT_TRUE(cache.Claim(claimant, kBaidu, t + kSecond + hour)) << "an ended verdict is looked up again";
    EXPECT_TRUE(cache.Claim(crawler, kBaidu, t + kSecond + day));
}

TEST(CrawlerCache, AMarkEndsWhenReleasedOrWhenItsLookupNeverReports) {
    Block block(1024);
    CrawlerCache cache = block.Create();
    const ClientAddress a = Address("192.0.2.1");
    EXPECT_TRUE(cache.Claim(a, kBaidu, 0));
    cache.Release(a, kBaidu);
    EXPECT_TRUE(cache.Claim(a, kBaidu, 0)) << "released";
    EXPECT_FALSE(cache.Claim(a, kBaidu, CrawlerCache::kPendingFor - kSecond));
    EXPECT_TRUE(cache.Claim(a, kBaidu, CrawlerCache::kPendingFor)) << "a lookup that died";
    cache.Record(a, kBaidu, true, CrawlerCache::kPendingFor);
    cache.Release(a, kBaidu);
    EXPECT_EQ(cache.Find(a, kBaidu, CrawlerCache::kPendingFor), CrawlerVerdict::Verified)
        << "a release drops marks, never verdicts";
}

TEST(CrawlerCache, AVerdictIsForTheWholeAddressAndTheDomainSet) {
    Block block(1024);
    CrawlerCache cache = block.Create();
    cache.Record(Address("2001:db8:1:2::1"), kGoogle, true, 0);
    cache.Record(Address("192.0.2.1"), kBaidu, true, 0);
    struct Case {
        const char* address;
        std::uint64_t domains;
        CrawlerVerdict verdict;
    };
    const Case cases[] = {
        {"2001:db8:1:2::1", kGoogle, CrawlerVerdict::Verified},
        {"2001:db8:1:2::2", kGoogle, CrawlerVerdict::Unknown},  // the same /64 is not the same crawler
        {"2001:db8:1:2::1", kBaidu, CrawlerVerdict::Unknown},   // verified as Google's, not as Baidu's
        {"::ffff:192.0.2.1", kBaidu, CrawlerVerdict::Verified},
        {"192.0.2.2", kBaidu, CrawlerVerdict::Unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cache.Find(Address(c.address), c.domains, 0), c.verdict) << c.address;
    }
}

TEST(CrawlerCache, EveryViewOfTheBlockSharesTheVerdictsAndAForeignBlockIsRefused) {
    Block block(1024);
    CrawlerCache first = block.Create();
    auto second = CrawlerCache::Attach(block.Data(), block.Bytes());
    ASSERT_TRUE(second.ok()) << second.failure().description;
    EXPECT_EQ(second->Capacity(), first.Capacity());
    EXPECT_GE(first.Capacity(), 1024u);

    const ClientAddress a = Address("192.0.2.9");
    EXPECT_TRUE(first.Claim(a, kBaidu, 0));
    CrawlerCache other = second.value();
    EXPECT_FALSE(other.Claim(a, kBaidu, 0)) << "another process sees the mark";
    other.Record(a, kBaidu, true, 0);
    EXPECT_EQ(first.Find(a, kBaidu, 0), CrawlerVerdict::Verified);

    Block standard(CrawlerCache::kDefaultEntries);
    EXPECT_EQ(standard.Create().Capacity(), 16384u);
    EXPECT_LE(CrawlerCache::BytesFor(CrawlerCache::kDefaultEntries), 512u * 1024 + 128) << "512 KiB";

    std::vector<std::uint64_t> zeros(block.Bytes() / 8);
    EXPECT_FALSE(CrawlerCache::Attach(zeros.data(), zeros.size() * 8).ok());
    EXPECT_FALSE(CrawlerCache::Attach(block.Data(), 100).ok()) << "a block smaller than its header says";
    EXPECT_FALSE(CrawlerCache::Create(zeros.data(), 64).ok());
    EXPECT_FALSE(CrawlerCache::Attach(nullptr, 4096).ok());
}

TEST(CrawlerCache, AFullCacheGivesUpRefusalsBeforeVerifiedCrawlersAndNeverAMark) {
    Block block(CrawlerCache::kBucketEntries);  // one bucket: every address competes
    CrawlerCache cache = block.Create();
    ASSERT_EQ(cache.Capacity(), CrawlerCache::kBucketEntries);
    std::vector<ClientAddress> crawlers;
    for (int i = 0; i < 4; ++i) {
        crawlers.push_back(Address("192.0.2." + std::to_string(i)));
        cache.Record(crawlers.back(), kBaidu, true, 0);
    }
    // A flood of claimants from ever new addresses, each refused.
    for (int i = 0; i < 200; ++i) {
        const ClientAddress claimant = Address("198.51.100." + std::to_string(i));
        const Millis now = i * kSecond;
        ASSERT_TRUE(cache.Claim(claimant, kBaidu, now)) << i;
        cache.Record(claimant, kBaidu, false, now);
        EXPECT_EQ(cache.Find(claimant, kBaidu, now), CrawlerVerdict::NotVerified) << i;
    }
    for (const ClientAddress& crawler : crawlers) {
        EXPECT_EQ(cache.Find(crawler, kBaidu, 200 * kSecond), CrawlerVerdict::Verified);
    }
    // Marks are never given up: a claim finds no room rather than start a second lookup.
    Block markBlock(CrawlerCache::kBucketEntries);
    CrawlerCache marks = markBlock.Create();
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(marks.Claim(Address("203.0.113." + std::to_string(i)), kBaidu, 0)) << i;
    }
    EXPECT_FALSE(marks.Claim(Address("203.0.113.9"), kBaidu, 0));
    EXPECT_TRUE(marks.Claim(Address("203.0.113.9"), kBaidu, CrawlerCache::kPendingFor));
}

TEST(CrawlerCache, RacingClaimsOfOneNewAddressNeverLetTwoLookItUp) {
    Block block(CrawlerCache::kBucketEntries * 2);
    const CrawlerCache cache = block.Create();
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    std::vector<std::atomic<int>> winners(kRounds);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, view = cache] {
            CrawlerCache own = view;  // each thread its own view, as each process has
            for (int round = 0; round < kRounds; ++round) {
                const ClientAddress address = Address("203.0.113." + std::to_string(round % 250));
                const std::uint64_t domains = 0x100 + static_cast<std::uint64_t>(round);
                // The marks of earlier rounds have ended, so each round finds room.
                const Millis now = round * (CrawlerCache::kPendingFor + kSecond);
                start.arrive_and_wait();
                if (own.Claim(address, domains, now)) {
                    ++winners[static_cast<std::size_t>(round)];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Never two lookups of one address; a claim held up mid-way may make all give way, rarely.
    int rounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        EXPECT_LE(winners[static_cast<std::size_t>(round)].load(), 1) << round;
        rounds += winners[static_cast<std::size_t>(round)].load();
    }
    EXPECT_GT(rounds, kRounds / 2);
}

}  // namespace
