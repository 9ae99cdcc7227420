#pragma once

#include <cstdint>
#include <string>

#include "defense/host/RequestCounts.h"

namespace defense {
struct FarmFigures;
struct StoreFigures;
}  // namespace defense

// The defense's metrics in the text format monitoring systems scrape, alike from every web
// server's module: no client address appears in it.
namespace defense::host {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

/// The metrics' text (`counts` may be null: the request counters are left out; `farm` is the farm
/// store's state on a server of a farm, null elsewhere).
std::string FormatMetrics(const StoreFigures& store, const RequestCounts* counts,
                          std::uint64_t droppedRecords, bool dryRun, const FarmFigures* farm = nullptr);

}  // namespace defense::host
