#pragma once

#include <cstddef>

#include "httpd.h"

// The shared-memory blocks of the module (the counting table and the others beside it). Each is
// made in the parent before the children are forked, so every process maps the same block; it
// belongs to the process pool, so a graceful reload that keeps a block's size keeps its content.
namespace defense::apache {

struct TableBlock {
    void* base = nullptr;
    std::size_t bytes = 0;
    bool fresh = false;  ///< newly made (zeroed): the table must be laid out in it
};

/// The block named `name` (a fixed text of the module, one per kind of block) of `bytes` bytes:
/// the one of the previous load when it has the same size (unless `renew`); a replaced block is
/// released once its successor exists. Null `base` when the system refused the memory (`error`
/// then holds the reason).
TableBlock ObtainSharedBlock(server_rec* server, const char* name, std::size_t bytes, bool renew,
                             apr_status_t* error);

/// The counting table's block.
inline TableBlock ObtainTableBlock(server_rec* server, std::size_t bytes, bool renew, apr_status_t* error) {
    return ObtainSharedBlock(server, "tesvo_cc.table", bytes, renew, error);
}

}  // namespace defense::apache
