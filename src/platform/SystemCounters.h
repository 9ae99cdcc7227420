#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Failure.h"

namespace platform {

/// One instance of the per-process counters.
struct ProcessCounters {
    std::string name;          ///< instance name; further instances of one program carry "#1", "#2"...
    double processorTime = 0;  ///< processor time used so far, in 100-ns units
    double timestamp = 0;      ///< when the sample was taken, in 100-ns units
};

/// The state of the defense component's farm store, on a server of a farm that counts through Redis.
struct FarmStoreState {
    bool connected = false;            ///< Redis answers
    std::int64_t failOpenSeconds = 0;  ///< seconds this server counted alone, Redis out of reach
    std::int64_t batchMicros = 0;      ///< the latest batch's round trip
};

/// The web service's counters of one instance; "_Total" covers every site. A figure the source
/// does not publish is empty, and reading it fails.
struct WebServiceCounters {
    std::string name;
    std::optional<std::int64_t> currentConnections;
    std::optional<std::int64_t> maximumConnections;  ///< the most open at once since the service started
    std::optional<std::int64_t> totalBytesTransferred;
    /// The defense component's own figures, while it publishes them: clients locked out now, and
    /// requests refused since its table was made.
    std::optional<std::int64_t> lockedClients;
    std::optional<std::int64_t> refusedRequests;
    std::optional<FarmStoreState> farm;  ///< only a server of a farm has one
};

/// The two forms in which the web service publishes its counters; the second is the fall-back.
enum class WebCounterClass { Raw, Formatted };

/// The performance figures of the machine that the monitor reads.
class SystemCounters {
public:
    virtual ~SystemCounters() = default;

    /// Number of processors, as the kernel's basic record gives it.
    virtual common::Result<int> ProcessorCount() = 0;
    /// The system time, in 100-ns units.
    virtual common::Result<std::int64_t> SystemTime() = 0;
    /// Idle time of all processors together since the system started, in 100-ns units.
    virtual common::Result<std::int64_t> IdleTime() = 0;
    /// The per-process counters. A backend may list only the instances that can carry
    /// `instanceName`; callers still compare the names themselves.
    virtual common::Result<std::vector<ProcessCounters>> QueryProcesses(const std::string& instanceName) = 0;
    /// The web service's counters, one entry per instance.
    virtual common::Result<std::vector<WebServiceCounters>> QueryWebService(WebCounterClass form) = 0;
    /// Whether the last failure of QueryWebService was of that read only (the server did not
    /// answer in time, or could not be reached): the counters exist and a later read may have them.
    virtual bool LastWebServiceFailureWasTransient() const { return false; }
    /// The computer's name.
    virtual std::string MachineName() = 0;
    /// The system's version as major × 10 + minor on the Windows NT platform; -1 on any other.
    virtual int OsVersion() = 0;
};

/// The counters of the running system. `programFolder` holds what the counter-source tool found.
std::unique_ptr<SystemCounters> CreateSystemCounters(std::string programFolder);

/// The computer's name, cut to at most 31 characters as the Windows buffer of 32 holds.
std::string GetMachineName();
/// major × 10 + minor on the Windows NT platform (52 for Server 2003); -1 on any other platform.
int GetOsVersion();

}  // namespace platform
