#include "defense/apache/TableMemory.h"

#include "apr_pools.h"
#include "apr_shm.h"

namespace defense::apache {
namespace {

// Lives in the process pool, which outlasts every load of the module: plain data only, since the
// module's own code may be mapped at another address after a reload.
struct KeptBlock {
    apr_shm_t* shm = nullptr;
    std::size_t bytes = 0;
};

}  // namespace

TableBlock ObtainSharedBlock(server_rec* server, const char* name, std::size_t bytes, bool renew,
                             apr_status_t* error) {
    apr_pool_t* processPool = server->process->pool;
    void* data = nullptr;
    apr_pool_userdata_get(&data, name, processPool);
    auto* kept = static_cast<KeptBlock*>(data);
    if (kept == nullptr) {
        kept = static_cast<KeptBlock*>(apr_pcalloc(processPool, sizeof(KeptBlock)));
        apr_pool_userdata_set(kept, name, apr_pool_cleanup_null, processPool);
    }
    if (kept->shm != nullptr && kept->bytes == bytes && !renew) {
        return {apr_shm_baseaddr_get(kept->shm), bytes, false};
    }
    // Anonymous memory: inherited by every child the parent forks, reachable by no one else.
    apr_shm_t* shm = nullptr;
    *error = apr_shm_create(&shm, bytes, nullptr, processPool);
    if (*error != APR_SUCCESS) {
        return {};
    }
    // Fresh anonymous memory reads as zeros and takes no pages until the table touches them.
    void* base = apr_shm_baseaddr_get(shm);
    // Children of the previous load keep their own mapping of the old block until they end.
    if (kept->shm != nullptr) {
        apr_shm_destroy(kept->shm);
    }
    kept->shm = shm;
    kept->bytes = bytes;
    return {base, bytes, true};
}

}  // namespace defense::apache
