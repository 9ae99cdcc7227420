#pragma once

#include "defense/host/ServerCounters.h"
#include "httpd.h"

namespace defense::apache {

/// The server's counters in a shared block kept across graceful reloads (made in the parent
/// before the children are forked); this process's own when the system refuses the memory,
/// which the error log then notes.
host::ServerCounters& ObtainModuleCounters(server_rec* server);

}  // namespace defense::apache
