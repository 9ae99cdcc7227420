#include "defense/apache/ModuleCounters.h"

#include <new>

#include "apr_pools.h"
#include "defense/apache/ModuleTexts.h"
#include "defense/apache/TableMemory.h"
#include "http_log.h"

APLOG_USE_MODULE(tesvo_cc);

namespace defense::apache {

host::ServerCounters& ObtainModuleCounters(server_rec* server) {
    apr_status_t error = APR_SUCCESS;
    const TableBlock block =
        ObtainSharedBlock(server, "tesvo_cc.counters", sizeof(host::ServerCounters), false, &error);
    if (block.base != nullptr) {
        return block.fresh ? *new (block.base) host::ServerCounters()
                           : *static_cast<host::ServerCounters*>(block.base);
    }
    ap_log_error(APLOG_MARK, APLOG_WARNING, error, server, "%s", texts::kCountersLocal);
    void* own = apr_palloc(server->process->pool, sizeof(host::ServerCounters));
    return *new (own) host::ServerCounters();
}

}  // namespace defense::apache
