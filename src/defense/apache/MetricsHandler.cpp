#include "defense/apache/MetricsHandler.h"

#include <time.h>

#include <optional>

#include "defense/CounterStore.h"
#include "defense/FarmStore.h"
#include "defense/apache/ModuleCounters.h"
#include "defense/host/MetricsText.h"
#include "http_protocol.h"

namespace defense::apache {

int AnswerMetrics(request_rec* r, const MetricsSources& sources) {
    r->allowed |= (AP_METHOD_BIT << M_GET);
    if (r->method_number != M_GET) {
        return HTTP_METHOD_NOT_ALLOWED;
    }
    const Millis now = MonotonicMillis();
    const StoreFigures figures = sources.store != nullptr ? sources.store->Figures(now) : StoreFigures{};
    const std::uint64_t dropped =
        sources.counters != nullptr ? sources.counters->droppedRecords.load(std::memory_order_relaxed) : 0;
    const std::optional<FarmFigures> farm =
        sources.farm != nullptr ? std::optional(ReadFarmFigures(*sources.farm, now)) : std::nullopt;
    host::RequestCounts requests;
    host::AddUp(sources.requests, requests);
    const std::string text =
        host::FormatMetrics(figures, &requests, dropped, sources.dryRun, farm ? &*farm : nullptr);
    ap_set_content_type(r, host::kMetricsContentType);
    apr_table_setn(r->headers_out, "Cache-Control", "no-store");
    ap_set_content_length(r, static_cast<apr_off_t>(text.size()));
    if (!r->header_only) {
        ap_rwrite(text.data(), static_cast<int>(text.size()), r);
    }
    return OK;
}

}  // namespace defense::apache
