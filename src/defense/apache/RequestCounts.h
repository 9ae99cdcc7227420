#pragma once

#include <cstdint>
#include <span>
#include "defense/host/RequestCounts.h"

#include "httpd.h"

namespace defense::apache {

using host::kOutcomes;
using host::Outcome;
using host::RequestCounts;
using host::RequestCountSlot;

/// The server's counts, a slot per worker thread, in a shared block kept across graceful reloads
/// (made in the parent before the children are forked); one slot of this process's own when the
/// system refuses the memory.
std::span<RequestCountSlot> ObtainRequestSlots(server_rec* server);

/// The slot of the worker thread that first served `connection`: the server numbers a connection
/// by its process's place and that thread (mixed here, so that threads of different processes
/// rarely meet in one slot).
inline RequestCountSlot& SlotOf(std::span<RequestCountSlot> slots, const conn_rec* connection) {
    const auto id = static_cast<std::uint64_t>(connection->id);
    return slots[static_cast<std::size_t>((id * 0x9e3779b97f4a7c15ULL) >> 32) % slots.size()];
}

}  // namespace defense::apache
