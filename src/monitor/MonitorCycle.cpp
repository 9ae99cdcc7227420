#include "monitor/MonitorCycle.h"
#include "common/Yield.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/ReentryGuard.h"
#include "monitor/MonitorTexts.h"
#include "monitor/Rounding.h"

namespace monitor {
namespace {

// The load given to the chart is the clamped load plus 3, which must stay within its maximum of 100.
constexpr std::int32_t kLoadCeiling = 97;
constexpr std::int32_t kAlarmAbove = 80;
constexpr std::int32_t kChartLift = 3;

std::string WholeNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

}  // namespace

std::string ShareText(std::int32_t iisLoad, std::int32_t totalLoad) {
    if (totalLoad == 0) {
        return {};
    }
    const std::int64_t product = static_cast<std::int64_t>(iisLoad) * 100;
    const double share = RoundHalfEven(static_cast<double>(product) / totalLoad, 2);
    return FormatOneDecimal(share) + " %";
}

MonitorCycle::MonitorCycle(platform::CommandRunner& runner, platform::SystemCounters& counters,
                           platform::Dialogs& dialogs, common::Yield yield)
    : counters_(counters),
      yield_(yield),
      pipe_(runner, dialogs, yield),
      cpu_(counters, yield),
      iis_(counters) {}

MonitorCycle::~MonitorCycle() = default;

void MonitorCycle::InitCpuSampling() {
    // A failure leaves the processor count at 0; the process load then reads 0 on every tick.
    (void)cpu_.InitCpuSampling();
}

void MonitorCycle::CreateCpuSampler() {
    cpuSampler_ = std::make_unique<clsCPU>(counters_, yield_);
}

void MonitorCycle::Tick(const bool& detailed, const bool& isServer2003, MonitorView& view) {
    const common::ReentryGuard guard(ticking_);
    if (!guard.Entered()) {
        return;
    }

    if (detailed) {
        RefreshDetails(view);
    }

    std::int32_t totalLoad = 0;
    if (cpuSampler_) {
        if (const auto usage = cpuSampler_->GetCPUUsage()) {
            totalLoad = *usage;
        }
    }
    view.SetLabel(MonitorLabel::AllCpu, Percent(totalLoad));
    yield_();

    std::int32_t iisLoad = 0;
    const std::string process(isServer2003 ? texts::ProcessIis6 : texts::ProcessIis5);
    if (const auto usage = cpu_.GetProcessCpuUsage(process)) {
        iisLoad = *usage;
    }
    if (iisLoad < 0 || iisLoad > kLoadCeiling) {
        iisLoad = kLoadCeiling;
    }
    view.SetLabel(MonitorLabel::IisCpu, Percent(iisLoad));
    view.SetScaleAlarm(iisLoad > kAlarmAbove);
    yield_();

    if (const std::string share = ShareText(iisLoad, totalLoad); !share.empty()) {
        view.SetLabel(MonitorLabel::LeftBottom, share);
    }
    view.AddChartPoint(iisLoad + kChartLift);
}

namespace {

void ShowFarm(MonitorView& view, const std::optional<platform::FarmStoreState>& farm) {
    if (!farm) {
        // A server that counts alone, or no figures at all: the lines are not shown.
        for (const MonitorLabel label :
             {MonitorLabel::FarmConnected, MonitorLabel::FarmFailOpen, MonitorLabel::FarmBatch}) {
            view.SetLabel(label, {});
        }
        return;
    }
    view.SetLabel(MonitorLabel::FarmConnected,
                  std::string(farm->connected ? texts::FarmConnected : texts::FarmDisconnected));
    view.SetLabel(MonitorLabel::FarmFailOpen, std::string(texts::FarmFailOpenPrefix) +
                                                  std::to_string(farm->failOpenSeconds) +
                                                  std::string(texts::SecondsSuffix));
    // Under a millisecond in microseconds, above it in whole milliseconds: the line's width holds
    // the longest a batch may take (its time-out).
    const std::int64_t micros = std::max<std::int64_t>(farm->batchMicros, 0);
    view.SetLabel(
        MonitorLabel::FarmBatch,
        std::string(texts::FarmBatchPrefix) +
            (micros < 1000 ? std::to_string(micros) + std::string(texts::MicrosSuffix)
                           : std::to_string((micros + 500) / 1000) + std::string(texts::MillisSuffix)));
}

}  // namespace

void MonitorCycle::RefreshDetails(MonitorView& view) {
    pipe_.CountTcpConnections(std::string(texts::TcpListCommand));
    yield_();
    view.SetLabel(MonitorLabel::CurrTcpNumber, Decimal(pipe_.TcpCurrent()));
    view.SetLabel(MonitorLabel::EmptyTcpNumber, Decimal(pipe_.TcpIdle()));
    view.SetLabel(MonitorLabel::HarfTcpNumber, Decimal(pipe_.TcpHalfOpen()));
    yield_();
    if (iis_.IisCountersAvailable) {
        const std::int32_t current = iis_.GetIISConnNumber();
        if (iis_.LastReadMissed) {
            // This tick only: the maximum and the traffic keep what the last answer said.
            view.SetLabel(MonitorLabel::CurrIISNumber, std::string(texts::Unavailable));
        } else {
            view.SetLabel(MonitorLabel::CurrIISNumber, Decimal(current));
            view.SetLabel(MonitorLabel::MaxIISNumber, Decimal(iis_.IisMaxConnections));
            view.SetLabel(MonitorLabel::TotalBytesTransfered, WholeNumber(iis_.IisTotalMB));
            // Only the defense component knows them; the status page has no such figures.
            const auto figure = [](const std::optional<std::int64_t>& value) {
                return value ? std::to_string(*value) : std::string(texts::Unavailable);
            };
            view.SetLabel(MonitorLabel::LockedClients, figure(iis_.LockedClients));
            view.SetLabel(MonitorLabel::RefusedRequests, figure(iis_.RefusedRequests));
            ShowFarm(view, iis_.Farm);
        }
        yield_();
    } else {
        view.SetLabel(MonitorLabel::CurrIISNumber, std::string(texts::Unavailable));
        ShowFarm(view, std::nullopt);
        view.OfferCounterSetup();
    }
}

}  // namespace monitor
