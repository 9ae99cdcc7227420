#pragma once

#include "defense/host/RequestCounts.h"
#include "httpd.h"

namespace defense::apache {

using host::kOutcomes;
using host::Outcome;
using host::RequestCounts;

/// The server's counts in a shared block kept across graceful reloads (made in the parent before
/// the children are forked); this process's own when the system refuses the memory.
RequestCounts& ObtainRequestCounts(server_rec* server);

}  // namespace defense::apache
