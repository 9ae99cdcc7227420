#include "monitor/IisCounters.h"

#include <limits>
#include <optional>

#include "monitor/MonitorTexts.h"
#include "monitor/Rounding.h"
#include "platform/SystemCounters.h"

namespace monitor {
namespace {

// `sum` + `value` as a 32-bit integer; empty when the value is missing or the sum overflows.
std::optional<std::int32_t> AddInt32(std::int32_t sum, const std::optional<std::int64_t>& value) {
    if (!value) {
        return std::nullopt;
    }
    const std::int64_t total = static_cast<std::int64_t>(sum) + *value;
    if (total < std::numeric_limits<std::int32_t>::min() ||
        total > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(total);
}

}  // namespace

std::int32_t IisCounters::GetIISConnNumber() {
    IisMaxConnections = 0;
    IisTotalMB = 0;
    LastReadMissed = false;
    bool failed = false;
    bool found = false;
    std::int32_t result = 0;

    // The machine's name addresses the counters on Windows; here it only has to be readable.
    (void)counters_.MachineName();
    auto instances = counters_.QueryWebService(platform::WebCounterClass::Raw);
    if (!instances) {
        instances = counters_.QueryWebService(platform::WebCounterClass::Formatted);
    }
    if (!instances && counters_.LastWebServiceFailureWasTransient()) {
        // A flooded server that does not answer in time has its counters still.
        LastReadMissed = true;
        return 0;
    }
    // Figures of a read that found none must not stay on show.
    LockedClients.reset();
    RefusedRequests.reset();
    Farm.reset();
    if (!instances) {
        failed = true;
    } else {
        // Each figure is read on its own: a failing read skips only itself.
        for (const auto& instance : *instances) {
            if (instance.name != texts::TotalInstance) {
                continue;
            }
            if (const auto sum = AddInt32(result, instance.currentConnections)) {
                result = *sum;
            } else {
                failed = true;
            }
            if (const auto sum = AddInt32(IisMaxConnections, instance.maximumConnections)) {
                IisMaxConnections = *sum;
            } else {
                failed = true;
            }
            if (instance.totalBytesTransferred) {
                IisTotalMB +=
                    RoundHalfEven(static_cast<double>(*instance.totalBytesTransferred) / 1024.0 / 1024.0);
            } else {
                failed = true;
            }
            LockedClients = instance.lockedClients;
            RefusedRequests = instance.refusedRequests;
            Farm = instance.farm;
            found = true;
        }
    }
    if (!found || failed) {
        IisCountersAvailable = false;
    }
    return result;
}

}  // namespace monitor
