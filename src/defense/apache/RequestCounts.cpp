#include "defense/apache/RequestCounts.h"

#include <array>
#include <new>

#include "apr_pools.h"
#include "defense/SharedBlock.h"
#include "defense/apache/TableMemory.h"

namespace defense::apache {

std::span<RequestCountSlot> ObtainRequestSlots(server_rec* server) {
    using Slots = std::array<RequestCountSlot, host::kRequestCountSlots>;
    // The slots start on a cache line: the system's block does not, nor does the pool's memory.
    const std::size_t bytes = sizeof(Slots) + kSharedBlockAlignment - 1;
    apr_status_t error = APR_SUCCESS;
    const TableBlock block = ObtainSharedBlock(server, "tesvo_cc.requests", bytes, false, &error);
    unsigned char* start = nullptr;
    std::size_t usable = 0;
    if (AlignBlock(block.base, block.bytes, start, usable) && usable >= sizeof(Slots)) {
        return block.fresh ? *new (start) Slots() : *std::launder(reinterpret_cast<Slots*>(start));
    }
    void* own = apr_palloc(server->process->pool, sizeof(RequestCountSlot) + kSharedBlockAlignment - 1);
    AlignBlock(own, sizeof(RequestCountSlot) + kSharedBlockAlignment - 1, start, usable);
    return {new (start) RequestCountSlot(), 1};
}

}  // namespace defense::apache
