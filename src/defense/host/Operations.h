#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Failure.h"
#include "defense/LockRegistry.h"
#include "defense/UnbanFolder.h"

namespace defense {
class Engine;
class LogSink;
}  // namespace defense

namespace defense::host {

enum class NoteLevel { Notice, Warning };

/// Writes one finished note (ASCII, tagged) into the web server's error log.
using NoteWriter = std::function<void(NoteLevel, const std::string&)>;

/// The administrator's side of the running defense, about once a second in the one process of
/// the server that serves it: carries out the unban requests left in the unban folder and makes
/// the text of the clients locked now, which the server's module publishes beside the figures.
class Operations {
public:
    /// `registry` and `log` may be null (no list, no records); all must outlive the object.
    Operations(std::string unbanFolder, const Engine& engine, LockRegistry* registry, LogSink* log,
               UnbanOwners owners, NoteWriter note);

    /// Takes every request in the unban folder and lets its clients in.
    void TakeUnbanRequests();

    /// The list's text now (`lockedNow`: the store's count of locks). The registry is read again
    /// only when a lock was set or lifted since, or a listed one ran out.
    std::string LockedList(std::int64_t serverPid, std::uint64_t lockedNow);

    /// Notes a failure to publish the list, once until it works again.
    void ListPublished(const common::Status& written);

private:
    void Unban(const std::string& file, const std::string& text, std::int64_t now);
    void Say(NoteLevel level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    std::string unbanFolder_;
    const Engine& engine_;
    LockRegistry* registry_;
    LogSink* log_;
    UnbanOwners owners_;
    NoteWriter note_;
    bool folderNoted_ = false;
    bool listNoted_ = false;
    // The registry as last read: reading all of it each second costs far more than the list.
    std::vector<LockedClient> listed_;
    std::optional<std::uint64_t> listedChanges_;
    Millis listedUntil_ = 0;  ///< the first of the listed locks to end
};

}  // namespace defense::host
