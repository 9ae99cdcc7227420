#include "defense/apache/RequestCounts.h"

#include <new>

#include "apr_pools.h"
#include "defense/apache/TableMemory.h"

namespace defense::apache {

RequestCounts& ObtainRequestCounts(server_rec* server) {
    apr_status_t error = APR_SUCCESS;
    const TableBlock block =
        ObtainSharedBlock(server, "tesvo_cc.requests", sizeof(RequestCounts), false, &error);
    if (block.base != nullptr) {
        return block.fresh ? *new (block.base) RequestCounts() : *static_cast<RequestCounts*>(block.base);
    }
    void* own = apr_palloc(server->process->pool, sizeof(RequestCounts));
    return *new (own) RequestCounts();
}

}  // namespace defense::apache
