/*
 * Renders the defense's figures as scrape text. FormatMetrics first writes the labelled requests
 * family, with one sample per rule and verdict taken from the shared request counts. Then it
 * writes single-valued metrics, each through Metric with its own HELP and TYPE lines. The farm's
 * metrics follow only when farm figures are given. The counts are read one at a time with relaxed
 * loads, so a scrape is not a single snapshot of them.
 */
#include "defense/host/MetricsText.h"

#include "defense/CounterStore.h"
#include "defense/FarmStore.h"

namespace defense::host {
namespace {

// Each enumerator listed gets a fixed label; a value outside them falls through to "other".
const char* RuleLabel(Rule rule) {
    switch (rule) {
        case Rule::Off:
            return "off";
        case Rule::WhiteIp:
            return "white_ip";
        case Rule::WhiteUrl:
            return "white_url";
        case Rule::Spider:
            return "crawler";
        case Rule::NotWatched:
            return "not_watched";
        case Rule::BadAddress:
            return "bad_address";
        case Rule::Counted:
            return "counted";
        case Rule::BlackIp:
            return "black_ip";
        case Rule::Referer:
            return "referer";
        case Rule::Proxy:
            return "proxy";
        case Rule::PageRate:
            return "page_rate";
        case Rule::InProgress:
            return "in_progress";
        case Rule::Locked:
            return "locked";
        case Rule::StoreFailure:
            return "store_failure";
        case Rule::Unlocked:
            return "unlocked";
    }
    return "other";
}

// Entry i labels the i-th outcome column of byRule, so the order must match the counters' order.
constexpr const char* kOutcomeLabels[kOutcomes] = {"passed", "refused", "would_refuse"};

// Appends HELP, TYPE and one unlabelled sample, e.g. name "x" with value 3 ends in the line "x 3".
void Metric(std::string& text, const char* name, const char* type, const char* help, std::uint64_t value) {
    text += "# HELP ";
    text += name;
    text += ' ';
    text += help;
    text += "\n# TYPE ";
    text += name;
    text += ' ';
    text += type;
    text += '\n';
    text += name;
    text += ' ';
    text += std::to_string(value);
    text += '\n';
}

}  // namespace

std::string FormatMetrics(const StoreFigures& store, const RequestCounts* counts,
                          std::uint64_t droppedRecords, bool dryRun, const FarmFigures* farm) {
    std::string text;
    // Only a first allocation; the text still grows past 4096 bytes when needed.
    text.reserve(4096);
    // HELP and TYPE are written even when counts is null, so the family then appears with no
    // samples.
    text +=
        "# HELP tesvocc_requests_total Requests the defense decided, by verdict and the rule that decided.\n"
        "# TYPE tesvocc_requests_total counter\n";
    if (counts != nullptr) {
        for (std::size_t rule = 0; rule < kRuleCount; ++rule) {
            // Unlocked is left out of the request samples; the unban path uses it for log records,
            // not verdicts.
            if (static_cast<Rule>(rule) == Rule::Unlocked) {
                continue;
            }
            for (std::size_t outcome = 0; outcome < kOutcomes; ++outcome) {
                // Each sample reads like
                // tesvocc_requests_total{verdict="refused",rule="page_rate"} 12.
                const std::uint64_t value = counts->byRule[rule][outcome].load(std::memory_order_relaxed);
                // Every rule's passes and refusals appear from the start, so rates need no "absent".
                text += "tesvocc_requests_total{verdict=\"";
                text += kOutcomeLabels[outcome];
                text += "\",rule=\"";
                text += RuleLabel(static_cast<Rule>(rule));
                text += "\"} ";
                text += std::to_string(value);
                text += '\n';
            }
        }
    }
    Metric(text, "tesvocc_requests_near_limit_total", "counter",
           "Requests passed while their address was above 80 % of a limit.",
           counts != nullptr ? counts->nearLimit.load(std::memory_order_relaxed) : 0);
    Metric(text, "tesvocc_locked_clients", "gauge", "Client addresses locked out now.",
           store.lockedAddresses);
    Metric(text, "tesvocc_tracked_addresses", "gauge", "Client addresses the counting table holds now.",
           store.trackedAddresses);
    Metric(text, "tesvocc_table_capacity", "gauge", "Client addresses the counting table can hold.",
           store.capacity);
    Metric(text, "tesvocc_table_evictions_total", "counter",
           "Addresses the counting table gave up for new ones.", store.evictions);
    Metric(text, "tesvocc_refused_requests_total", "counter",
           "Requests refused since the counting table was made.", store.refusedRequests);
    Metric(text, "tesvocc_log_records_dropped_total", "counter",
           "Block-log records that could not be written.", droppedRecords);
    // The boolean is written as a 1 or 0 gauge.
    Metric(text, "tesvocc_dry_run", "gauge",
           "1 while the defense only logs what it would refuse (CCLogOnlyFlag).", dryRun ? 1 : 0);
    // Off a farm these metrics are absent, not written as zero.
    if (farm != nullptr) {
        Metric(text, "tesvocc_farm_connected", "gauge", "1 while the farm store reaches Redis.",
               farm->connected ? 1 : 0);
        Metric(text, "tesvocc_farm_fail_open_seconds_total", "counter",
               "Seconds this server counted alone because Redis could not be reached.",
               farm->failOpenSeconds);
        Metric(text, "tesvocc_farm_calls_total", "counter", "Calls sent to Redis.", farm->sentCalls);
        Metric(text, "tesvocc_farm_dropped_calls_total", "counter",
               "Calls to Redis given up (time-out, no connection); this server decided alone.",
               farm->droppedCalls);
        Metric(text, "tesvocc_farm_batch_microseconds", "gauge",
               "The round trip of the latest batch sent to Redis.", farm->batchMicros);
    }
    return text;
}

}  // namespace defense::host
