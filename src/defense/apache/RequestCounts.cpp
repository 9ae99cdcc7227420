#include "defense/apache/RequestCounts.h"

#include <array>
#include <new>

#include "apr_pools.h"
#include "defense/apache/TableMemory.h"

namespace defense::apache {

std::span<RequestCountSlot> ObtainRequestSlots(server_rec* server) {
    using Slots = std::array<RequestCountSlot, host::kRequestCountSlots>;
    apr_status_t error = APR_SUCCESS;
    const TableBlock block = ObtainSharedBlock(server, "tesvo_cc.requests", sizeof(Slots), false, &error);
    if (block.base != nullptr) {
        return block.fresh ? *new (block.base) Slots() : *static_cast<Slots*>(block.base);
    }
    void* own = apr_palloc(server->process->pool, sizeof(RequestCountSlot));
    return {new (own) RequestCountSlot(), 1};
}

}  // namespace defense::apache
