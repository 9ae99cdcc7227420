#pragma once

#include <cstdint>
#include <optional>

#include "platform/SystemCounters.h"

namespace monitor {

/// The web service's connection and traffic counters of its "_Total" instance, and whether they
/// can be read at all.
class IisCounters {
public:
    explicit IisCounters(platform::SystemCounters& counters) : counters_(counters) {}

    /// The current connections of "_Total", 0 when they could not be read. Refreshes
    /// IisMaxConnections and IisTotalMB from 0, and clears IisCountersAvailable when no "_Total"
    /// instance was found or any read failed; the figures read up to a failure stay. A read that
    /// failed for this once only (the server did not answer in time) sets LastReadMissed instead
    /// and leaves the counters available: the next call tries again.
    std::int32_t GetIISConnNumber();

    /// Start-up's reset: the counters are worth a try again.
    void ResetAvailability() { IisCountersAvailable = true; }

    bool IisCountersAvailable = true;
    bool LastReadMissed = false;
    std::int32_t IisMaxConnections = 0;
    double IisTotalMB = 0;  ///< always a whole number of megabytes
    /// The defense component's figures of the last read, empty when it published none.
    std::optional<std::int64_t> LockedClients;
    std::optional<std::int64_t> RefusedRequests;
    std::optional<platform::FarmStoreState> Farm;  ///< on a server of a farm only

private:
    platform::SystemCounters& counters_;
};

}  // namespace monitor
