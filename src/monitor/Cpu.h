#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/Failure.h"
#include "common/Yield.h"

namespace platform {
class SystemCounters;
}

namespace monitor {

/// The processor load of one named process between two calls, as a share of the whole machine.
class Cpu {
public:
    Cpu(platform::SystemCounters& counters, common::Yield yield);

    /// Reads the processor count and forgets the previous sample. Fails when the count cannot be
    /// read or does not fit 16 bits; nothing is reset then.
    common::Status InitCpuSampling();

    /// The load of the process instance named exactly `name` since the previous call, in percent of
    /// the machine; 0 when there is no previous sample. Fails, moving nothing forward, when the
    /// counters cannot be read, the timestamps did not move, or the processor count is 0 or above
    /// 327 (its hundredfold must fit 16 bits).
    common::Result<std::int32_t> GetProcessCpuUsage(const std::string& name);

    std::int16_t ProcessorCount = 0;
    double PrevProcessTime = 0;
    double PrevTimestamp = 0;
    double CurProcessTime = 0;
    double CurTimestamp = 0;

private:
    platform::SystemCounters& counters_;
    common::Yield yield_;
};

}  // namespace monitor
