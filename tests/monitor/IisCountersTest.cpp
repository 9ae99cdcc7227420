/*
 * Tests monitor::IisCounters over FakeCounters. GetIISConnNumber reads the instance built by
 * Total, falling back from raw to formatted counters. It returns the instance's current
 * connections and stores the maximum and the traffic in megabytes. It sets IisCountersAvailable
 * false whenever a figure cannot be read, until ResetAvailability is called.
 */
#include <gtest/gtest.h>

#include "monitor/IisCounters.h"
#include "monitor/MonitorFakes.h"

namespace {

using platform::WebCounterClass;
using testing_support::FakeCounters;
using testing_support::Total;

class IisCountersTest : public ::testing::Test {
protected:
    FakeCounters counters;
    monitor::IisCounters iis{counters};
};

TEST_F(IisCountersTest, MegabytesRoundTiesToEven) {
    const struct {
        std::int64_t bytes;
        double megabytes;
    } cases[] = {{1'572'864, 2}, {2'621'440, 2}, {3'670'016, 4}, {1'048'575, 1}, {524'288, 0}, {0, 0}};
    for (const auto& c : cases) {
        counters.raw = {{Total(3, 9, c.bytes)}};
        EXPECT_EQ(iis.GetIISConnNumber(), 3);
        EXPECT_EQ(iis.IisMaxConnections, 9);
        EXPECT_EQ(iis.IisTotalMB, c.megabytes) << c.bytes;
        EXPECT_TRUE(iis.IisCountersAvailable);
    }
}

TEST_F(IisCountersTest, OnlyTheTotalInstanceCounts) {
    counters.raw = {{{"Default Web Site", 5, 5, 1 << 20, {}, {}, {}}, Total(7, 8, 0)}};
    EXPECT_EQ(iis.GetIISConnNumber(), 7);
    EXPECT_TRUE(iis.IisCountersAvailable);

    // An instance named _total is not taken as the total, which gives 0 and no availability.
    counters.raw = {{{"_total", 5, 5, 1 << 20, {}, {}, {}}}};
    EXPECT_EQ(iis.GetIISConnNumber(), 0);
    EXPECT_FALSE(iis.IisCountersAvailable);
}

TEST_F(IisCountersTest, FormattedCountersStandInForMissingRawOnes) {
    counters.formatted = {{Total(4, 6, 3 << 20)}};
    EXPECT_EQ(iis.GetIISConnNumber(), 4);
    EXPECT_EQ(iis.IisTotalMB, 3);
    EXPECT_TRUE(iis.IisCountersAvailable);
    // Raw counters are queried first; only when they are absent does the formatted query follow.
    EXPECT_EQ(counters.webQueries,
              (std::vector<WebCounterClass>{WebCounterClass::Raw, WebCounterClass::Formatted}));
}

TEST_F(IisCountersTest, UnreachableCountersGiveZerosAndSwitchOff) {
    counters.raw = {{Total(4, 6, 3 << 20)}};
    iis.GetIISConnNumber();
    counters.raw.reset();
    EXPECT_EQ(iis.GetIISConnNumber(), 0);
    EXPECT_EQ(iis.IisMaxConnections, 0);  // never the previous call's figures
    EXPECT_EQ(iis.IisTotalMB, 0);
    EXPECT_FALSE(iis.IisCountersAvailable);
    iis.ResetAvailability();
    EXPECT_TRUE(iis.IisCountersAvailable);
}

TEST_F(IisCountersTest, FigureThatCannotBeReadKeepsTheOthersAndSwitchesOff) {
    platform::WebServiceCounters total = Total(4, 6, 3 << 20);
    total.maximumConnections.reset();
    counters.raw = {{total}};
    EXPECT_EQ(iis.GetIISConnNumber(), 4);
    EXPECT_EQ(iis.IisMaxConnections, 0);
    EXPECT_EQ(iis.IisTotalMB, 3);
    EXPECT_FALSE(iis.IisCountersAvailable);
}

TEST_F(IisCountersTest, SumBeyondThirtyTwoBitsIsAFailedRead) {
    counters.raw = {{Total(2'000'000'000, 1, 0), Total(2'000'000'000, 1, 0)}};
    // Both instances are added: the maxima sum to 2, while 4'000'000'000 connections overflow 32
    // bits, so the read counts as failed and the call returns 2'000'000'000.
    EXPECT_EQ(iis.GetIISConnNumber(), 2'000'000'000);
    EXPECT_EQ(iis.IisMaxConnections, 2);
    EXPECT_FALSE(iis.IisCountersAvailable);
}

}  // namespace
