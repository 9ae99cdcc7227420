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
/// is locked now, with the host and path the log names; does nothing for any other verdict.
void RecordLock(LockRegistry& locks, const Verdict& verdict, std::string_view host, std::string_view path,
                Millis now);

/// Whether `value` can go into an answer's header as it is: not empty, no control character.
bool SafeHeaderValue(std::string_view value);

/// The folder of `path` ("." for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace defense::host
