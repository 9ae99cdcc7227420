#pragma once

#include <string>

#include "common/Yield.h"

namespace platform {
class CommandRunner;
}

namespace iis {

/// How a restart of the web server host ended.
struct RestartOutcome {
    bool restarted = false;
    /// What the user reads: the `iisreset` stand-in's own words, or why it could not run.
    std::string report;
};

/// Runs "cmd.exe  /c iisreset" through `runner` and waits for its end, `yield` running meanwhile.
/// The runner must wait for the command's exit (CommandLimits::waitForExit).
RestartOutcome RestartIis(platform::CommandRunner& runner, const common::Yield& yield);

}  // namespace iis
