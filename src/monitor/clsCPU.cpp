/*
 * Measures processor load from the differences of the system's total and idle time counters
 * between calls. The constructor takes the first sample and the processor count. Each successful
 * GetCPUUsage computes the load over the interval since the last sample and then moves the sample
 * forward.
 */
#include "monitor/clsCPU.h"
#include "common/Yield.h"

#include <cmath>

#include "monitor/Rounding.h"
#include "platform/SystemCounters.h"

namespace monitor {
namespace {

// The idle share is held with four decimal places in a 64-bit integer of ten-thousandths.
constexpr double kMaxScaledIdle = 9.2233720368547758e18;

}  // namespace

clsCPU::clsCPU(platform::SystemCounters& counters, common::Yield yield)
    : counters_(counters), yield_(std::move(yield)) {
    const auto count = counters_.ProcessorCount();
    if (!count) {
        return;
    }
    processorCount_ = *count;
    const auto systemTime = counters_.SystemTime();
    if (!systemTime) {
        return;
    }
    const auto idleTime = counters_.IdleTime();
    if (!idleTime) {
        return;
    }
    OldIdleTime = *idleTime;
    OldSystemTime = *systemTime;
}

common::Result<std::int32_t> clsCPU::GetCPUUsage() {
    yield_();
    const auto systemTime = counters_.SystemTime();
    if (!systemTime) {
        return -1;
    }
    yield_();
    const auto idleTime = counters_.IdleTime();
    if (!idleTime) {
        return -1;
    }
    yield_();
    const std::int64_t idleDelta = *idleTime - OldIdleTime;
    const std::int64_t systemDelta = *systemTime - OldSystemTime;
    yield_();

    double idle = 0;
    if (systemDelta != 0) {
        // This is the idle share in percent, kept to four decimals. For example, idleDelta 300 and
        // systemDelta 1000 give 300000 ten-thousandths, or 30.0 %. With 4 processors the load is
        // 100 − 30/4 = 92.5, which rounds half to even to 92.
        const double scaled = RoundHalfEven(static_cast<double>(idleDelta) /
                                            static_cast<double>(systemDelta) * 100.0 * 10000.0);
        if (std::fabs(scaled) >= kMaxScaledIdle) {
            return common::Failure{"溢出"};
        }
        idle = scaled / 10000.0;
    } else {
        idle = static_cast<double>(idleDelta) / 10000.0;
    }
    if (processorCount_ == 0) {
        return common::Failure{"除数为零"};
    }
    const auto result = ToInt32HalfEven(100.0 - idle / processorCount_);
    if (!result) {
        return common::Failure{"溢出"};
    }
    // A -1 return also leaves the old sample in place, so the next call measures over the longer
    // interval.
    OldIdleTime = *idleTime;
    OldSystemTime = *systemTime;
    return *result;
}

}  // namespace monitor
