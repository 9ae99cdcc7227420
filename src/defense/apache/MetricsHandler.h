#pragma once

#include <cstdint>
#include <string>

#include "httpd.h"

namespace defense {
class CounterStore;
struct StoreFigures;
}  // namespace defense

namespace defense::apache {

struct ModuleCounters;
struct RequestCounts;

/// `SetHandler tesvo-cc-metrics` in a <Location> answers with the defense's metrics in the text
/// format monitoring systems scrape. The handler names no client address; what may read it is
/// the configuration's business (`Require local` or the monitoring hosts).
inline constexpr const char* kMetricsHandlerName = "tesvo-cc-metrics";

struct MetricsSources {
    const CounterStore* store = nullptr;
    const RequestCounts* counts = nullptr;
    const ModuleCounters* counters = nullptr;
    bool dryRun = false;
};

/// The metrics' text (plain C++: tested without a server).
std::string FormatMetrics(const StoreFigures& store, const RequestCounts* counts,
                          std::uint64_t droppedRecords, bool dryRun);

/// Answers the request: GET and HEAD only (405 otherwise), never cached.
int AnswerMetrics(request_rec* r, const MetricsSources& sources);

}  // namespace defense::apache
