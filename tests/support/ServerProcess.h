#pragma once

#include <sys/types.h>

#include "support/TempFolder.h"

// What the test servers (Apache, nginx) share about their processes.
namespace testing_support {

/// Ends the server whose master process is `pid` (started in a process group of its own): asks it
/// to stop, and after 5 s kills the whole group; waits for it and sets `pid` to -1. Nothing for -1.
void EndServer(pid_t& pid);

/// Before start `start` (from 0) of a server in `folder`: an earlier start's "error.log" is set
/// aside as "error.log.N", so that a test counts the notes of the server it talks to.
void SetAsideErrorLog(const TempFolder& folder, int start);

}  // namespace testing_support
