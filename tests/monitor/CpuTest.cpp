/*
 * Tests the processor load samplers over FakeCounters. clsCPU takes its baseline system and idle
 * times when constructed and gives the machine load from how far those times moved since its last
 * sample, rounding ties to even and clamping nothing. Cpu gives the load of one named process from
 * its time against the counter timestamp, once InitCpuSampling has read the processor count. For
 * each process, the first call only stores a sample.
 */
#include <gtest/gtest.h>

#include "monitor/Cpu.h"
#include "monitor/MonitorFakes.h"
#include "monitor/clsCPU.h"

namespace {

using testing_support::FakeCounters;

TEST(clsCPU, LoadFromIdleAndSystemTime) {
    const struct {
        std::int64_t idleDelta, systemDelta;
        int processors;
        std::int32_t expected;
    } cases[] = {
        {1'500'000, 1'000'000, 2, 25},
        {2'000'000, 1'000'000, 2, 0},    // an idle machine
        {0, 1'000'000, 2, 100},          // a busy one
        {0, 0, 2, 100},                  // no time passed
        {5'000, 0, 1, 100},              // idle 0.5 ms: 99.5 rounds to the even 100
        {30'000, 0, 2, 98},              // idle 3 ms over two: 98.5 rounds to the even 98
        {3'000'000, 1'000'000, 2, -50},  // odd counters are not clamped
    };
    // Each row starts from the same counters, builds the sampler there, and then moves them. In
    // the first row, 1.5 M of idle against 1 M of system time on two processors is 75 % idle,
    // which gives 25.
    for (const auto& c : cases) {
        FakeCounters counters;
        counters.processorCount = c.processors;
        counters.systemTime = 5'000'000;
        counters.idleTime = 7'000'000;
        monitor::clsCPU sampler(counters, {});
        counters.systemTime = 5'000'000 + c.systemDelta;
        counters.idleTime = 7'000'000 + c.idleDelta;
        const auto usage = sampler.GetCPUUsage();
        ASSERT_TRUE(usage.ok());
        EXPECT_EQ(*usage, c.expected) << c.idleDelta << " / " << c.systemDelta;
    }
}

TEST(clsCPU, FailedQueryGivesMinusOneAndKeepsThePreviousSample) {
    FakeCounters counters;
    counters.systemTime = 1'000'000;
    counters.idleTime = 1'000'000;
    monitor::clsCPU sampler(counters, {});
    // The idle query now fails. The call still succeeds with -1 and keeps the baseline from
    // creation, which the next call measures from.
    counters.idleTime.reset();
    EXPECT_EQ(*sampler.GetCPUUsage(), -1);
    counters.systemTime = 2'000'000;
    counters.idleTime = 1'500'000;  // half idle over two processors since creation
    EXPECT_EQ(*sampler.GetCPUUsage(), 75);
}

TEST(clsCPU, WithoutProcessorCountEveryCallFails) {
    FakeCounters counters;
    counters.processorCount.reset();
    monitor::clsCPU sampler(counters, {});
    EXPECT_FALSE(sampler.GetCPUUsage().ok());
}

class ProcessLoad : public ::testing::Test {
protected:
    FakeCounters counters;
    monitor::Cpu cpu{counters, {}};

    // Replaces the process instances that the next query returns, each given as a name, a process
    // time and a timestamp.
    void Sample(std::vector<platform::ProcessCounters> instances) {
        counters.processes = std::move(instances);
    }
};

TEST_F(ProcessLoad, FirstCallGivesZeroThenTheShareOfTheMachine) {
    ASSERT_TRUE(cpu.InitCpuSampling().ok());
    EXPECT_EQ(cpu.ProcessorCount, 2);
    Sample({{"w3wp", 1'000'000, 50'000'000}});
    EXPECT_EQ(*cpu.GetProcessCpuUsage("w3wp"), 0);
    // 37 % of one processor over two: K = round(81.5) = 82, so 18.
    Sample({{"w3wp", 4'700'000, 60'000'000}});
    EXPECT_EQ(*cpu.GetProcessCpuUsage("w3wp"), 18);
}

TEST_F(ProcessLoad, OnlyTheExactNameCounts) {
    ASSERT_TRUE(cpu.InitCpuSampling().ok());
    Sample({{"w3wp", 1'000'000, 50'000'000},
            {"w3wp#1", 9'000'000, 50'000'000},
            {"W3WP", 9'000'000, 50'000'000}});
    ASSERT_TRUE(cpu.GetProcessCpuUsage("w3wp").ok());
    // Only the w3wp instance's time is taken; w3wp#1 and W3WP, with nine times as much, are
    // ignored.
    EXPECT_EQ(cpu.CurProcessTime, 1'000'000);
}

TEST_F(ProcessLoad, VanishedProcessGivesNegativeDifferencesThenZero) {
    ASSERT_TRUE(cpu.InitCpuSampling().ok());
    Sample({{"inetinfo", 2'000'000, 50'000'000}});
    ASSERT_TRUE(cpu.GetProcessCpuUsage("inetinfo").ok());
    Sample({});
    // The instance is missing, so the differences are 0 − 2 M and 0 − 50 M; their ratio is 4 % of
    // one processor, which halves to 2 % over two. The stored sample is dropped as well.
    const auto gone = cpu.GetProcessCpuUsage("inetinfo");
    ASSERT_TRUE(gone.ok());
    EXPECT_EQ(*gone, 2);  // both differences negative: 4 % of one processor, 2 % of two
    Sample({{"inetinfo", 2'100'000, 60'000'000}});
    EXPECT_EQ(*cpu.GetProcessCpuUsage("inetinfo"), 0);  // no previous sample
}

TEST_F(ProcessLoad, FailuresMoveNothingForward) {
    ASSERT_TRUE(cpu.InitCpuSampling().ok());
    Sample({{"w3wp", 1'000'000, 50'000'000}});
    ASSERT_TRUE(cpu.GetProcessCpuUsage("w3wp").ok());

    counters.processes.reset();
    EXPECT_FALSE(cpu.GetProcessCpuUsage("w3wp").ok());
    Sample({{"w3wp", 2'000'000, 50'000'000}});  // the timestamp did not move
    // Neither a failed query nor an unmoved timestamp replaces the stored sample, so the next good
    // call still measures from 1 M and 50 M.
    EXPECT_FALSE(cpu.GetProcessCpuUsage("w3wp").ok());
    EXPECT_EQ(cpu.PrevProcessTime, 1'000'000);
    EXPECT_EQ(cpu.PrevTimestamp, 50'000'000);
}

TEST_F(ProcessLoad, ProcessorCountMustBeUsable) {
    // Zero and 328 processors both pass InitCpuSampling, but every load after the first call then
    // fails.
    for (const int processors : {0, 328}) {
        counters.processorCount = processors;
        ASSERT_TRUE(cpu.InitCpuSampling().ok());
        Sample({{"w3wp", 1'000'000, 50'000'000}});
        EXPECT_EQ(*cpu.GetProcessCpuUsage("w3wp"), 0);
        Sample({{"w3wp", 2'000'000, 60'000'000}});
        EXPECT_FALSE(cpu.GetProcessCpuUsage("w3wp").ok()) << processors;
    }
    counters.processorCount = 40'000;  // does not fit 16 bits
    EXPECT_FALSE(cpu.InitCpuSampling().ok());
}

}  // namespace
