// The connection census and a monitor tick, measured against the real system.
//
// TESVO_PROC_NET names the folder whose tcp/tcp6 tables the stand-in lists (a fixture snapshot);
// TESVO_BENCH_PROGRAM_DIR the program folder with the stand-ins.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/Yield.h"
#include "monitor/MonitorCycle.h"
#include "platform/CommandRunner.h"
#include "platform/Dialogs.h"
#include "platform/SystemCounters.h"
#include "platform/posix/Spawn.h"

namespace {

std::string ProgramFolder() {
    const char* folder = std::getenv("TESVO_BENCH_PROGRAM_DIR");
    return folder != nullptr ? folder : ".";
}

class SilentDialogs : public platform::Dialogs {
public:
    platform::MessageAnswer Show(const std::string& text, platform::MessageIcon, platform::MessageButtons,
                                 const std::string&) override {
        std::fprintf(stderr, "box: %s\n", text.c_str());
        return platform::MessageAnswer::No;
    }
};

class NullView : public monitor::MonitorView {
public:
    void SetLabel(monitor::MonitorLabel, const std::string&) override {}
    void SetScaleAlarm(bool) override {}
    void AddChartPoint(std::int32_t) override {}
    void OfferCounterSetup() override {}
};

// Runs a program with its output thrown away and waits for it.
void RunToDevNull(const std::vector<std::string>& args) {
    platform::posix::SpawnStreams streams;  // stdout and stderr to /dev/null
    auto pid = platform::posix::Spawn(args, ProgramFolder(), streams);
    if (!pid) {
        std::fprintf(stderr, "%s\n", pid.failure().description.c_str());
        std::abort();
    }
    int status = 0;
    ::waitpid(*pid, &status, 0);
}

void EventLoopYield() {
    QCoreApplication::processEvents();
}

// The census as the monitor takes it: the stand-in through the pipe, 256-byte reads, the count.
void BM_CensusThroughPipe(benchmark::State& state) {
    platform::CommandLimits limits;
    limits.readBytes = static_cast<std::size_t>(state.range(1));
    auto runner = platform::CreateCommandRunner(ProgramFolder(), limits);
    SilentDialogs dialogs;
    monitor::Pipe pipe(*runner, dialogs, state.range(0) != 0 ? common::Yield(EventLoopYield) : nullptr);
    for (auto _ : state) {
        pipe.CountTcpConnections("netstat -an -p TCP");
    }
    state.counters["rows"] = pipe.TcpCurrent();
    state.counters["time_wait"] = pipe.TcpIdle();
}
BENCHMARK(BM_CensusThroughPipe)
    ->ArgsProduct({{0, 1}, {256, 65536}})
    ->ArgNames({"qt_yield", "read"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The stand-in's own listing, written to /dev/null.
void BM_StandInToDevNull(benchmark::State& state) {
    for (auto _ : state) {
        RunToDevNull({"netstat", "-an", "-p", "TCP"});
    }
}
BENCHMARK(BM_StandInToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime();

// Linux's own netstat over the same kernel tables (it cannot read a fixture folder).
void BM_LinuxNetstatToDevNull(benchmark::State& state) {
    for (auto _ : state) {
        RunToDevNull({"/usr/bin/netstat", "-ant"});
    }
}
BENCHMARK(BM_LinuxNetstatToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime();

// Linux's ss over the same sockets, which asks the kernel through netlink too.
void BM_SsToDevNull(benchmark::State& state) {
    for (auto _ : state) {
        RunToDevNull({"/usr/bin/ss", "-tan"});
    }
}
BENCHMARK(BM_SsToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime();

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The stand-in, ss -tan and netstat -ant one after the other in each round, so that the load of a
// shared machine and the kernel's tables weigh on all three alike: the medians of each program's
// times (ms) and of the per-round ratios.
void BM_ListersPaired(benchmark::State& state) {
    const std::vector<std::vector<std::string>> listers = {
        {"netstat", "-an", "-p", "TCP"}, {"/usr/bin/ss", "-tan"}, {"/usr/bin/netstat", "-ant"}};
    std::vector<std::vector<double>> times(listers.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < listers.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            RunToDevNull(listers[i]);
            times[i].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    std::vector<double> overSs, overNetstat;
    for (std::size_t round = 0; round < times[0].size(); ++round) {
        overSs.push_back(times[0][round] / times[1][round]);
        overNetstat.push_back(times[0][round] / times[2][round]);
    }
    state.counters["stand_in_ms"] = Median(times[0]);
    state.counters["ss_ms"] = Median(times[1]);
    state.counters["netstat_ms"] = Median(times[2]);
    state.counters["stand_in_over_ss"] = Median(overSs);
    state.counters["stand_in_over_netstat"] = Median(overNetstat);
}
BENCHMARK(BM_ListersPaired)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of a detailed tick, then the whole tick.
struct TickParts {
    std::unique_ptr<platform::CommandRunner> runner = platform::CreateCommandRunner(ProgramFolder());
    std::unique_ptr<platform::SystemCounters> counters = platform::CreateSystemCounters(ProgramFolder());
    SilentDialogs dialogs;
    monitor::MonitorCycle cycle{*runner, *counters, dialogs, EventLoopYield};
    TickParts() {
        cycle.InitCpuSampling();
        cycle.CreateCpuSampler();
    }
};

void BM_TickTotalLoad(benchmark::State& state) {
    TickParts parts;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parts.cycle.CpuSampler()->GetCPUUsage());
    }
}
BENCHMARK(BM_TickTotalLoad)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TickProcessLoad(benchmark::State& state) {
    TickParts parts;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parts.cycle.ProcessSampler().GetProcessCpuUsage("w3wp"));
    }
}
BENCHMARK(BM_TickProcessLoad)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TickWebCounters(benchmark::State& state) {
    TickParts parts;
    for (auto _ : state) {
        parts.cycle.ResetIisCounters();
        benchmark::DoNotOptimize(parts.cycle.WebCounters().GetIISConnNumber());
    }
    state.counters["available"] = parts.cycle.WebCounters().IisCountersAvailable;
}
BENCHMARK(BM_TickWebCounters)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WholeTick(benchmark::State& state) {
    TickParts parts;
    NullView view;
    const bool detailed = state.range(0) != 0;
    const bool server2003 = true;
    for (auto _ : state) {
        parts.cycle.Tick(detailed, server2003, view);
    }
}
BENCHMARK(BM_WholeTick)->Arg(0)->Arg(1)->ArgName("detailed")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
