#pragma once

#include <chrono>
#include <string>

#include "common/Failure.h"
#include "platform/CommandRunner.h"

namespace platform {

/// How long the `iisreset` stand-in waits for the restart command.
inline constexpr std::chrono::seconds kRestartCommandWait{120};
/// How long the console waits for the stand-in: its configuration test (ten seconds at most),
/// then the restart, with a margin. The window goes on meanwhile.
inline constexpr std::chrono::seconds kRestartStandInWait{140};

/// The bounds of a run of the `iisreset` stand-in: its exit status is waited for.
inline CommandLimits RestartLimits() {
    CommandLimits limits;
    limits.timeout = kRestartStandInWait;
    limits.waitForExit = true;
    return limits;
}

/// Whether a restart of the web server host can do anything now: a restart command is configured,
/// and the server accepts its configuration. The failure says why not, in the server's own words
/// where it has any, so that the user learns why nothing happened.
common::Status CheckWebServerRestart(const std::string& programFolder);

}  // namespace platform
