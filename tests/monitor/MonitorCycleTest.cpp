/*
 * Exercises monitor::MonitorCycle, which turns one tick's web counters, TCP listing and processor
 * samples into label texts, a scale alarm and a chart point on a MonitorView. RecordingView
 * captures what each tick writes. The fixture wires the cycle to fake counters and a fake runner,
 * takes the process sampler's first sample and then clears the view, so each test sees only its
 * own ticks. SetLoads must run before a Tick to move the fake clocks by the wanted percentages.
 * The first test checks the share and one-decimal formatting on their own.
 */
#include <gtest/gtest.h>

#include <map>

#include "monitor/MonitorCycle.h"
#include "monitor/MonitorFakes.h"
#include "monitor/Rounding.h"
#include "support/ScriptedDialogs.h"

namespace {

using monitor::MonitorLabel;
using platform::CommandStatus;
using testing_support::Total;

TEST(MonitorFormats, ShareWithOneDecimalRoundedHalfAwayFromZero) {
    EXPECT_EQ(monitor::ShareText(10, 25), "40.0 %");
    EXPECT_EQ(monitor::ShareText(1, 16), "6.3 %");  // 6.25
    EXPECT_EQ(monitor::ShareText(5, -1), "-500.0 %");
    EXPECT_EQ(monitor::ShareText(0, -1), "0.0 %");
    EXPECT_EQ(monitor::ShareText(2, 3), "66.7 %");  // 66.67
    EXPECT_EQ(monitor::ShareText(97, 0), "");       // the label keeps its text
    // As doubles, 0.15 and 1000.15 lie just below the half, yet they must round up. -0.04 must not
    // come out as "-0.0".
    const struct {
        double value;
        const char* text;
    } cases[] = {{0.15, "0.2"},       {0.05, "0.1"},   {0.04, "0.0"},    {-0.04, "0.0"}, {99.95, "100.0"},
                 {1000.15, "1000.2"}, {-2.25, "-2.3"}, {9700, "9700.0"}, {1e-9, "0.0"}};
    for (const auto& c : cases) {
        EXPECT_EQ(monitor::FormatOneDecimal(c.value), c.text) << c.value;
    }
}

// Records what a tick shows.
class RecordingView : public monitor::MonitorView {
public:
    // labels keeps the last text for each label; order keeps every call, repeats included.
    void SetLabel(MonitorLabel label, const std::string& text) override {
        labels[label] = text;
        order.push_back(label);
    }
    void SetScaleAlarm(bool on) override { alarm = on; }
    void AddChartPoint(std::int32_t value) override { chart.push_back(value); }
    void OfferCounterSetup() override { ++setupOffers; }

    std::map<MonitorLabel, std::string> labels;
    std::vector<MonitorLabel> order;
    // Stays empty until a tick calls SetScaleAlarm, so a test can tell false from never set.
    std::optional<bool> alarm;
    std::vector<std::int32_t> chart;
    int setupOffers = 0;
};

class MonitorCycleTest : public ::testing::Test {
protected:
    MonitorCycleTest() {
        // With one processor, SetLoads' percentages are the whole machine's. 5 << 20 bytes shows
        // as "5".
        counters.processorCount = 1;
        counters.raw = {{Total(12, 30, 5 << 20)}};
        // One ESTABLISHED, one TIME_WAIT and one SYN_RECEIVED row; the labels read 3, 1 and 1.
        runner.nextOutput = "TCP a ESTABLISHED\r\nTCP b TIME_WAIT\r\nTCP c SYN_RECEIVED\r\n";
        cycle.InitCpuSampling();
        cycle.CreateCpuSampler();
        SetLoads(0, 0);
        Tick();  // the first sample of the process sampler
        // Drops what the set-up tick wrote.
        view = {};
    }

    // The next tick sees `total` and `iis` percent over one processor.
    void SetLoads(std::int32_t total, std::int32_t iis) {
        // Each call adds one second of 1'000'000 units. Idle grows by (100 - total)% of it and
        // process time by iis% of it. For example, SetLoads(25, 10) adds 750'000 idle and 100'000
        // process time, which reads as 25 % and 10 %. A total of -1 makes idle outrun the clock.
        now += 1'000'000;
        idle += (100 - total) * 10'000;
        processTime += iis * 10'000;
        counters.systemTime = now;
        counters.idleTime = idle;
        // w3wp's time grows twice as fast as inetinfo's, so the load shows which process was
        // sampled.
        counters.processes = {{{"inetinfo", processTime, static_cast<double>(now)},
                               {"w3wp", processTime * 2, static_cast<double>(now)}}};
    }

    void Tick() { cycle.Tick(detailed, isServer2003, view); }

    testing_support::FakeCounters counters;
    testing_support::FakeRunner runner;
    testing_support::ScriptedDialogs dialogs;
    // The cycle calls this whenever it yields; a test sets it to act in the middle of a tick.
    std::function<void()> onYield;
    // The fakes and onYield are declared above, so they already exist when the cycle is built with
    // references to them.
    monitor::MonitorCycle cycle{runner, counters, dialogs, [this] {
                                    if (onYield) {
                                        onYield();
                                    }
                                }};
    RecordingView view;
    bool detailed = true;
    bool isServer2003 = false;
    std::int64_t now = 100'000'000;
    std::int64_t idle = 0;
    double processTime = 1'000'000;
};

TEST_F(MonitorCycleTest, DetailedTickWritesEveryLabelInOrder) {
    SetLoads(25, 10);
    Tick();
    EXPECT_EQ(runner.commands.back(), "netstat -an -p TCP");
    // A 10 % IIS load within a 25 % total gives the 40.0 % share.
    const std::map<MonitorLabel, std::string> expected{
        {MonitorLabel::CurrTcpNumber, "3"},
        {MonitorLabel::EmptyTcpNumber, "1"},
        {MonitorLabel::HarfTcpNumber, "1"},
        {MonitorLabel::CurrIISNumber, "12"},
        {MonitorLabel::MaxIISNumber, "30"},
        {MonitorLabel::TotalBytesTransfered, "5"},
        {MonitorLabel::AllCpu, "25 %"},
        {MonitorLabel::IisCpu, "10 %"},
        {MonitorLabel::LeftBottom, "40.0 %"},
        // The status page's form has no defense figures.
        {MonitorLabel::LockedClients, "-"},
        {MonitorLabel::RefusedRequests, "-"},
        // Nor a farm's state: its lines stay hidden.
        {MonitorLabel::FarmConnected, ""},
        {MonitorLabel::FarmFailOpen, ""},
        {MonitorLabel::FarmBatch, ""},
    };
    EXPECT_EQ(view.labels, expected);
    EXPECT_EQ(view.order.front(), MonitorLabel::CurrTcpNumber);
    EXPECT_EQ(view.order.back(), MonitorLabel::LeftBottom);
    EXPECT_EQ(view.alarm, false);
    // The chart point is the IIS load plus 3: 10 gives 13.
    EXPECT_EQ(view.chart, (std::vector<std::int32_t>{13}));
}

TEST_F(MonitorCycleTest, DefenseFiguresShowWhileTheComponentPublishesThem) {
    // Total's fourth and fifth figures are the locked clients and the refused requests.
    counters.raw = {{Total(12, 30, 5 << 20, 4, 170)}};
    Tick();
    EXPECT_EQ(view.labels[MonitorLabel::LockedClients], "4");
    EXPECT_EQ(view.labels[MonitorLabel::RefusedRequests], "170");
    // Apache stopped: the status page answers for it, and the old figures go.
    counters.raw = {{Total(12, 30, 5 << 20)}};
    Tick();
    EXPECT_EQ(view.labels[MonitorLabel::LockedClients], "-");
    EXPECT_EQ(view.labels[MonitorLabel::RefusedRequests], "-");
}

TEST_F(MonitorCycleTest, AFarmServerShowsItsFarmStoresStateAndOthersHideIt) {
    // The farm state holds connected, seconds spent counting alone, and the batch round trip. 850
    // stays in microseconds, while 250'000 shows as 250 in milliseconds.
    counters.raw = {{Total(12, 30, 5 << 20, 4, 170, platform::FarmStoreState{true, 0, 850})}};
    Tick();
    EXPECT_EQ(view.labels[MonitorLabel::FarmConnected], "集群存储：已连接");
    EXPECT_EQ(view.labels[MonitorLabel::FarmFailOpen], "单机计数：0 秒");
    EXPECT_EQ(view.labels[MonitorLabel::FarmBatch], "批次往返：850 微秒");
    counters.raw = {{Total(12, 30, 5 << 20, 4, 170, platform::FarmStoreState{false, 75, 250'000})}};
    Tick();
    EXPECT_EQ(view.labels[MonitorLabel::FarmConnected], "集群存储：已断开");
    EXPECT_EQ(view.labels[MonitorLabel::FarmFailOpen], "单机计数：75 秒");
    EXPECT_EQ(view.labels[MonitorLabel::FarmBatch], "批次往返：250 毫秒");
    // The same server counting alone again, and then no counters at all: the lines go.
    for (const bool readable : {true, false}) {
        Tick();
        counters.raw = {{Total(12, 30, 5 << 20, 4, 170, platform::FarmStoreState{true, 0, 1})}};
        Tick();
        ASSERT_EQ(view.labels[MonitorLabel::FarmConnected], "集群存储：已连接");
        if (readable) {
            counters.raw = {{Total(12, 30, 5 << 20, 4, 170)}};
        } else {
            counters.raw = std::nullopt;
            counters.formatted = std::nullopt;
        }
        // Two ticks are needed: a failing read still shows its last figures once before the
        // counters go off.
        Tick();
        Tick();
        EXPECT_EQ(view.labels[MonitorLabel::FarmConnected], "") << readable;
        EXPECT_EQ(view.labels[MonitorLabel::FarmFailOpen], "") << readable;
        EXPECT_EQ(view.labels[MonitorLabel::FarmBatch], "") << readable;
    }
}

// Loads above 97 show as 97. The alarm comes on above 80. The chart point is the shown load plus
// 3.
TEST_F(MonitorCycleTest, ProcessLoadIsClampedAndColoursTheScale) {
    const struct {
        std::int32_t load;
        const char* label;
        bool alarm;
        std::int32_t chart;
    } cases[] = {
        {98, "97 %", true, 100}, {80, "80 %", false, 83}, {81, "81 %", true, 84}, {0, "0 %", false, 3}};
    for (const auto& c : cases) {
        // The total stays at 100, so only the IIS load varies.
        SetLoads(100, c.load);
        Tick();
        EXPECT_EQ(view.labels[MonitorLabel::IisCpu], c.label);
        EXPECT_EQ(view.alarm, c.alarm) << c.load;
        EXPECT_EQ(view.chart.back(), c.chart);
    }
    // A load the sampler cannot compute (the process query fails) is 0.
    counters.processes.reset();
    Tick();
    EXPECT_EQ(view.labels[MonitorLabel::IisCpu], "0 %");
    EXPECT_EQ(view.chart.back(), 3);
}

// A zero total leaves the share label unwritten. A total of -1 gives -1 % and a share of 5 / -1.
TEST_F(MonitorCycleTest, ZeroTotalKeepsTheShareAndMinusOneGivesANegativeShare) {
    SetLoads(0, 5);
    Tick();
    EXPECT_EQ(view.labels[MonitorLabel::AllCpu], "0 %");
    EXPECT_EQ(view.labels.count(MonitorLabel::LeftBottom), 0u);

    SetLoads(-1, 5);
    Tick();
    EXPECT_EQ(view.labels[MonitorLabel::AllCpu], "-1 %");
    EXPECT_EQ(view.labels[MonitorLabel::LeftBottom], "-500.0 %");
}

// Without detail no command runs and neither the TCP nor the IIS labels are written. The processor
// label and the chart still move.
TEST_F(MonitorCycleTest, WithoutDetailOnlyTheProcessorFiguresMove) {
    detailed = false;
    SetLoads(50, 20);
    runner.commands.clear();
    Tick();
    EXPECT_TRUE(runner.commands.empty());
    EXPECT_EQ(view.labels.count(MonitorLabel::CurrTcpNumber), 0u);
    EXPECT_EQ(view.labels.count(MonitorLabel::CurrIISNumber), 0u);
    EXPECT_EQ(view.labels[MonitorLabel::IisCpu], "20 %");
    EXPECT_EQ(view.chart.size(), 1u);
}

// The first failing read writes 0 and offers no set-up. From then on the counters stay off even
// when reads succeed: the connection label shows "-", the other two are left alone, and the set-up
// is offered.
TEST_F(MonitorCycleTest, FailedCountersShowTheirLastFiguresOnceThenADash) {
    counters.raw.reset();
    SetLoads(10, 1);
    Tick();
    EXPECT_EQ(view.labels[MonitorLabel::CurrIISNumber], "0");
    EXPECT_EQ(view.labels[MonitorLabel::MaxIISNumber], "0");
    EXPECT_EQ(view.setupOffers, 0);

    counters.raw = {{Total(12, 30, 5 << 20)}};  // too late: the counters stay off
    view = {};
    SetLoads(10, 1);
    Tick();
    EXPECT_EQ(view.labels[MonitorLabel::CurrIISNumber], "-");
    EXPECT_EQ(view.labels.count(MonitorLabel::MaxIISNumber), 0u);
    EXPECT_EQ(view.labels.count(MonitorLabel::TotalBytesTransfered), 0u);
    EXPECT_EQ(view.setupOffers, 1);
}

// A transient failure shows "-" for one tick, without switching the counters off or offering
// set-up. The next answer shows its figures.
TEST_F(MonitorCycleTest, AServerTooBusyToAnswerMissesOneTickAndComesBack) {
    SetLoads(10, 1);
    Tick();
    counters.raw.reset();
    counters.transient = true;
    view = {};
    SetLoads(10, 1);
    Tick();
    EXPECT_EQ(view.labels[MonitorLabel::CurrIISNumber], "-");
    EXPECT_EQ(view.labels.count(MonitorLabel::MaxIISNumber), 0u);  // the last answer's figures stay
    EXPECT_EQ(view.labels.count(MonitorLabel::TotalBytesTransfered), 0u);
    EXPECT_EQ(view.setupOffers, 0);

    counters.raw = {{Total(50, 60, 7 << 20)}};
    view = {};
    SetLoads(10, 1);
    Tick();
    EXPECT_EQ(view.labels[MonitorLabel::CurrIISNumber], "50");
    EXPECT_EQ(view.labels[MonitorLabel::MaxIISNumber], "60");
    EXPECT_EQ(view.labels[MonitorLabel::TotalBytesTransfered], "7");
}

// With no rows at all, the three TCP labels show -1 rather than 0.
TEST_F(MonitorCycleTest, EmptyListingShowsMinusOne) {
    runner.nextOutput = "";
    Tick();
    EXPECT_EQ(view.labels[MonitorLabel::CurrTcpNumber], "-1");
    EXPECT_EQ(view.labels[MonitorLabel::EmptyTcpNumber], "-1");
    EXPECT_EQ(view.labels[MonitorLabel::HarfTcpNumber], "-1");
}

TEST_F(MonitorCycleTest, SampledProcessFollowsTheServerVersion) {
    // Cleared so that only this test's two ticks are recorded: inetinfo before Server 2003, w3wp
    // on it.
    counters.processQueries.clear();
    Tick();
    isServer2003 = true;
    Tick();
    EXPECT_EQ(counters.processQueries, (std::vector<std::string>{"inetinfo", "w3wp"}));
}

// onYield ticks again while the outer tick yields, and the nested tick must do nothing. The result
// is one chart point, one netstat run besides the set-up tick's, and Ticking false afterwards.
TEST_F(MonitorCycleTest, TickArrivingDuringAYieldIsSkipped) {
    int nested = 0;
    onYield = [&] {
        ++nested;
        Tick();  // a timer tick served while the first one yields
    };
    SetLoads(25, 10);
    Tick();
    onYield = nullptr;
    EXPECT_GT(nested, 0);
    EXPECT_EQ(view.chart.size(), 1u);
    EXPECT_EQ(runner.commands.size(), 2u);  // the set-up tick and this one
    EXPECT_FALSE(cycle.Ticking());
}

}  // namespace
