/*
 * Measures one process's processor load between successive calls. InitCpuSampling reads the
 * processor count and clears the samples. Each GetProcessCpuUsage then sums the processor time of
 * the matching instances, compares the sum with the previous sample, and keeps it as the next
 * previous sample. yield_ runs between counter steps.
 */
#include "monitor/Cpu.h"
#include "common/Yield.h"

#include <limits>

#include "monitor/Rounding.h"
#include "platform/SystemCounters.h"

namespace monitor {

Cpu::Cpu(platform::SystemCounters& counters, common::Yield yield)
    : counters_(counters), yield_(std::move(yield)) {}

common::Status Cpu::InitCpuSampling() {
    const auto count = counters_.ProcessorCount();
    if (!count) {
        return count.failure();
    }
    if (*count < std::numeric_limits<std::int16_t>::min() ||
        *count > std::numeric_limits<std::int16_t>::max()) {
        return common::Failure{"溢出"};
    }
    ProcessorCount = static_cast<std::int16_t>(*count);
    PrevProcessTime = 0;
    PrevTimestamp = 0;
    CurProcessTime = 0;
    CurTimestamp = 0;
    return {};
}

common::Result<std::int32_t> Cpu::GetProcessCpuUsage(const std::string& name) {
    CurProcessTime = 0;
    CurTimestamp = 0;
    yield_();
    const auto instances = counters_.QueryProcesses(name);
    if (!instances) {
        return instances.failure();
    }
    for (const auto& instance : *instances) {
        if (instance.name != name) {
            continue;
        }
        CurProcessTime += instance.processorTime;
        // The first matching instance's timestamp stands for the whole sample.
        if (CurTimestamp == 0) {
            CurTimestamp = instance.timestamp;
        }
        yield_();
    }

    std::int32_t result = 0;
    // With no previous processor time the result is 0. A sample with no matching instance leaves
    // the time at 0, so the call after it also gives 0.
    if (PrevProcessTime > 0) {
        const double d = CurProcessTime - PrevProcessTime;
        const double t = CurTimestamp - PrevTimestamp;
        if (t == 0) {
            return common::Failure{"除数为零"};
        }
        const auto r = ToInt32HalfEven(d / t * 100.0);
        if (!r) {
            return common::Failure{"溢出"};
        }
        const int m = ProcessorCount * 100;
        if (m > std::numeric_limits<std::int16_t>::max() || m < std::numeric_limits<std::int16_t>::min()) {
            return common::Failure{"溢出"};
        }
        if (m == 0) {
            return common::Failure{"除数为零"};
        }
        const double mm = static_cast<double>(m);
        // r is the load in percent of one processor, and k is the idle share of the machine.
        // Example: 2 processors (m = 200) and d/t = 0.5 give r = 50, then k = round(150 / 200 *
        // 100) = 75, and the result is 25.
        const auto k = ToInt32HalfEven((mm - static_cast<double>(*r)) / mm * 100.0);
        if (!k) {
            return common::Failure{"溢出"};
        }
        const std::int64_t share = 100 - static_cast<std::int64_t>(*k);
        if (share < std::numeric_limits<std::int32_t>::min()) {
            return common::Failure{"溢出"};
        }
        result = static_cast<std::int32_t>(share);
    }
    yield_();
    PrevProcessTime = CurProcessTime;
    PrevTimestamp = CurTimestamp;
    return result;
}

}  // namespace monitor
