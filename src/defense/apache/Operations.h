#pragma once

#include <cstdint>
#include <string>

#include "defense/UnbanFolder.h"
#include "httpd.h"

namespace defense {
class Engine;
class LockRegistry;
class LogSink;
}  // namespace defense

namespace defense::apache {

/// The administrator's side of the running defense, on the figures thread of the server's parent:
/// about once a second it carries out the unban requests left in the unban folder, then publishes
/// the clients locked now beside the figures file.
class Operations {
public:
    /// `registry` and `log` may be null (no list, no records); all
    /// must outlive the object.
    Operations(server_rec* server, std::string listPath, std::string unbanFolder, const Engine& engine,
               LockRegistry* registry, LogSink* log, UnbanOwners owners);

    /// One pass: the unban requests, then the list (`lockedNow`: the store's count of locks).
    void Tick(std::int64_t serverPid, std::uint64_t lockedNow);

private:
    void Unban(const std::string& file, const std::string& text, std::int64_t now);

    server_rec* server_;
    std::string listPath_;
    std::string unbanFolder_;
    const Engine& engine_;
    LockRegistry* registry_;
    LogSink* log_;
    UnbanOwners owners_;
    bool folderNoted_ = false;
    bool listNoted_ = false;
};

}  // namespace defense::apache
