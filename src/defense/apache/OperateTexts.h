#pragma once

#include "apr.h"
#include "defense/host/OperateTexts.h"

// The error-log notes of the administrator's operations on the running defense: the list of
// clients locked now, unban requests, dry run and the metrics handler (TCC0500-TCC0549). The notes
// nginx writes alike live in defense/host/OperateTexts.h.
namespace defense::apache::texts {

using host::texts::kLockedListFailed;
using host::texts::kUnbanBadAddress;
using host::texts::kUnbanDone;
using host::texts::kUnbanFolderUnsafe;
using host::texts::kUnbanNotLocked;
using host::texts::kUnbanRefused;

inline constexpr const char* kLockListNoMemory =
    "TCC0506: no shared memory for the list of locked clients (%s); the list stays empty";
inline constexpr const char* kDryRun =
    "TCC0507: dry run (CCLogOnlyFlag=1): every rule is evaluated and logged, no request is refused";

}  // namespace defense::apache::texts
