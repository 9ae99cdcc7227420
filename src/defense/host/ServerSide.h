#pragma once

#include <string>
#include <string_view>

#include "defense/CounterStore.h"
#include "defense/Verdict.h"

namespace defense {
class LockRegistry;
}

// What each web server's module does alike around the engine's verdict, with no server's types.
namespace defense::host {

/// Notes a request that locked its client (a verdict of PageRate or InProgress) in the list of who
/// is locked now, with the host and path the log names.
void RecordSetLock(LockRegistry& locks, const Verdict& verdict, std::string_view host, std::string_view path,
                   Millis now);

/// RecordSetLock for a verdict that set a lock, nothing for any other; inline because every
/// request asks.
inline void RecordLock(LockRegistry& locks, const Verdict& verdict, std::string_view host,
                       std::string_view path, Millis now) {
    if (verdict.rule == Rule::PageRate || verdict.rule == Rule::InProgress) {
        RecordSetLock(locks, verdict, host, path, now);
    }
}

/// Whether `value` can go into an answer's header as it is: not empty, no control character.
bool SafeHeaderValue(std::string_view value);

/// The folder of `path` ("." for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace defense::host
