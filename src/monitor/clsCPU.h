#pragma once

#include <cstdint>
#include <functional>

#include "common/Failure.h"
#include "common/Yield.h"

namespace platform {
class SystemCounters;
}

namespace monitor {

/// The total processor load between two calls, from the idle time of all processors.
class clsCPU {
public:
    /// Takes the first sample; when a query fails the sample stays 0 and the first call measures
    /// from the system's start.
    clsCPU(platform::SystemCounters& counters, common::Yield yield);

    /// The total load in percent since the previous call (or since creation); -1 when the system
    /// could not be queried. Not clamped: odd counters can give less than 0 or more than 100.
    /// Fails (moving nothing forward) when the processor count is 0 or the figure overflows.
    common::Result<std::int32_t> GetCPUUsage();

    int ProcessorCount() const { return processorCount_; }

private:
    platform::SystemCounters& counters_;
    common::Yield yield_;
    std::int64_t OldIdleTime = 0;
    std::int64_t OldSystemTime = 0;
    int processorCount_ = 0;
};

}  // namespace monitor
