#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/Yield.h"
#include "monitor/Cpu.h"
#include "monitor/IisCounters.h"
#include "monitor/Pipe.h"
#include "monitor/clsCPU.h"

namespace platform {
class CommandRunner;
class Dialogs;
class SystemCounters;
}  // namespace platform

namespace monitor {

/// The labels a tick writes.
enum class MonitorLabel {
    CurrTcpNumber,
    EmptyTcpNumber,
    HarfTcpNumber,
    CurrIISNumber,
    MaxIISNumber,
    TotalBytesTransfered,
    AllCpu,
    IisCpu,
    LeftBottom,
    LockedClients,
    RefusedRequests,
    // The farm store's state, on a server of a farm: an empty text hides the line.
    FarmConnected,
    FarmFailOpen,
    FarmBatch,
};

/// Where a tick shows its results: the system page's monitor panel, or a test's record.
class MonitorView {
public:
    virtual ~MonitorView() = default;
    virtual void SetLabel(MonitorLabel label, const std::string& text) = 0;
    /// The top of the chart's scale turns red while the web server's load is above 80.
    virtual void SetScaleAlarm(bool alarm) = 0;
    virtual void AddChartPoint(std::int32_t value) = 0;
    /// The web service counters are unavailable: offer the counter-source refresh.
    virtual void OfferCounterSetup() = 0;
};

/// The once-a-second refresh of the monitor and the data sources it owns: the connection census,
/// the two processor samplers and the web service counters.
class MonitorCycle {
public:
    MonitorCycle(platform::CommandRunner& runner, platform::SystemCounters& counters,
                 platform::Dialogs& dialogs, common::Yield yield);
    ~MonitorCycle();

    // Start-up's preparations.
    void InitCpuSampling();
    void CreateCpuSampler();
    void ResetIisCounters() { iis_.ResetAvailability(); }

    /// One refresh. `detailed` and `isServer2003` are read when the tick needs them, since a yield
    /// may change them. A tick that arrives while the previous one is still under way (inside a
    /// yield or a message box) is skipped.
    void Tick(const bool& detailed, const bool& isServer2003, MonitorView& view);
    bool Ticking() const { return ticking_; }

    Cpu& ProcessSampler() { return cpu_; }
    IisCounters& WebCounters() { return iis_; }
    clsCPU* CpuSampler() { return cpuSampler_.get(); }

private:
    void RefreshDetails(MonitorView& view);

    platform::SystemCounters& counters_;
    common::Yield yield_;
    Pipe pipe_;
    Cpu cpu_;
    IisCounters iis_;
    std::unique_ptr<clsCPU> cpuSampler_;
    bool ticking_ = false;
};

/// The share of the web server in the total load as the bottom-left label shows it ("40.0 %");
/// empty when the total is 0 and the label keeps its text.
std::string ShareText(std::int32_t iisLoad, std::int32_t totalLoad);

}  // namespace monitor
