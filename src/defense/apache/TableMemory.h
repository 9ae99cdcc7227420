#pragma once

#include <cstddef>

#include "httpd.h"

// The shared-memory block of the counting table. It is made in the parent before the children
// are forked, so every process maps the same block; it belongs to the process pool, so a graceful
// reload that keeps the table's size keeps its counts.
namespace defense::apache {

struct TableBlock {
    void* base = nullptr;
    std::size_t bytes = 0;
    bool fresh = false;  ///< newly made (zeroed): the table must be laid out in it
};

/// The block of `bytes` bytes, the one of the previous load when it has the same size (unless
/// `renew`); a replaced block is released once its successor exists. Null `base` when the system
/// refused the memory (`error` then holds the reason).
TableBlock ObtainTableBlock(server_rec* server, std::size_t bytes, bool renew, apr_status_t* error);

}  // namespace defense::apache
