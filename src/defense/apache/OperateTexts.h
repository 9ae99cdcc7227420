#pragma once

#include "apr.h"

// The error-log notes of the administrator's operations on the running defense: the list of
// clients locked now, unban requests, dry run and the metrics handler (TCC0500-TCC0549).
namespace defense::apache::texts {

inline constexpr const char* kUnbanDone = "TCC0500: client %s let in again (unban request %s)";
inline constexpr const char* kUnbanNotLocked = "TCC0501: unban request %s: client %s is not locked";
inline constexpr const char* kUnbanBadAddress = "TCC0502: unban request %s: \"%s\" is no client address";
inline constexpr const char* kUnbanRefused = "TCC0503: unban request %s in %s removed unread: %s";
inline constexpr const char* kUnbanFolderUnsafe =
    "TCC0504: the unban folder %s is not used: %s (said once until it is usable again)";
inline constexpr const char* kLockedListFailed =
    "TCC0505: cannot publish the list of locked clients: %s (said once until it works again)";
inline constexpr const char* kLockListNoMemory =
    "TCC0506: no shared memory for the list of locked clients (%s); the list stays empty";
inline constexpr const char* kDryRun =
    "TCC0507: dry run (CCLogOnlyFlag=1): every rule is evaluated and logged, no request is refused";

}  // namespace defense::apache::texts
