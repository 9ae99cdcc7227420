#pragma once

#include <cstdint>
#include <string>

#include "defense/UnbanFolder.h"
#include "defense/host/Operations.h"
#include "httpd.h"

namespace defense {
class Engine;
class LockRegistry;
class LogSink;
}  // namespace defense

namespace defense::apache {

/// The administrator's side of the running defense, on the figures thread of the server's parent:
/// about once a second it carries out the unban requests left in the unban folder, then publishes
/// the clients locked now beside the figures file (the work itself is host::Operations').
class Operations {
public:
    /// `registry` and `log` may be null (no list, no records); all
    /// must outlive the object.
    Operations(server_rec* server, std::string listPath, std::string unbanFolder, const Engine& engine,
               LockRegistry* registry, LogSink* log, UnbanOwners owners);

    /// One pass: the unban requests, then the list (`lockedNow`: the store's count of locks).
    void Tick(std::int64_t serverPid, std::uint64_t lockedNow);

private:
    std::string listPath_;
    host::Operations operations_;
};

}  // namespace defense::apache
