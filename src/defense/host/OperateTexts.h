#pragma once

// The error-log notes of the administrator's operations on the running defense that every web
// server's module writes alike: the list of clients locked now and unban requests (TCC0500-TCC0549).
namespace defense::host::texts {

inline constexpr const char* kUnbanDone = "TCC0500: client %s let in again (unban request %s)";
inline constexpr const char* kUnbanNotLocked = "TCC0501: unban request %s: client %s is not locked";
inline constexpr const char* kUnbanBadAddress = "TCC0502: unban request %s: \"%s\" is no client address";
inline constexpr const char* kUnbanRefused = "TCC0503: unban request %s in %s removed unread: %s";
inline constexpr const char* kUnbanFolderUnsafe =
    "TCC0504: the unban folder %s is not used: %s (said once until it is usable again)";
inline constexpr const char* kLockedListFailed =
    "TCC0505: cannot publish the list of locked clients: %s (said once until it works again)";

}  // namespace defense::host::texts
