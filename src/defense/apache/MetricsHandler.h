#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "defense/host/RequestCounts.h"
#include "defense/host/ServerCounters.h"
#include "httpd.h"

namespace defense {
class CounterStore;
struct FarmCounters;
struct StoreFigures;
}  // namespace defense

namespace defense::apache {

/// `SetHandler tesvo-cc-metrics` in a <Location> answers with the defense's metrics in the text
/// format monitoring systems scrape. The handler names no client address; what may read it is
/// the configuration's business (`Require local` or the monitoring hosts).
inline constexpr const char* kMetricsHandlerName = "tesvo-cc-metrics";

struct MetricsSources {
    const CounterStore* store = nullptr;
    std::span<const host::RequestCountSlot> requests;  ///< every worker's counts
    const host::ServerCounters* counters = nullptr;
    bool dryRun = false;
    const FarmCounters* farm = nullptr;  ///< on a server of a farm
};

/// Answers the request: GET and HEAD only (405 otherwise), never cached.
int AnswerMetrics(request_rec* r, const MetricsSources& sources);

}  // namespace defense::apache
