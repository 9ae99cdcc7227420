#pragma once

#include <chrono>
#include <string>

#include "common/Failure.h"

// The web server host's own commands, as the metabase store names them on its W3SVC object:
// RestartCommand (what "iisreset" runs) and ConfigTestCommand (run before any reload or restart,
// e.g. "apachectl configtest"). Command lines use Windows quoting and never reach a shell.
namespace platform::posix {

inline constexpr std::string_view kRestartCommandProperty = "RestartCommand";
inline constexpr std::string_view kConfigTestCommandProperty = "ConfigTestCommand";
/// Set, it takes the place of the store's RestartCommand.
inline constexpr std::string_view kRestartCommandVariable = "TESVO_IISRESET_COMMAND";

/// Runs `commandLine` from `folder` and waits for it at most `timeout`; gives back what it wrote
/// to its standard output and error (the first 16 KB). Fails when it cannot be started, exits
/// other than with 0, or outlives the time-out (it is then ended with all it started); the
/// failure begins with `what` and carries the command's own words.
common::Result<std::string> RunCommandToEnd(const std::string& what, const std::string& commandLine,
                                            const std::string& folder, std::chrono::milliseconds timeout);

struct WebServerCommands {
    std::string restart;     ///< $TESVO_IISRESET_COMMAND, else the store's RestartCommand
    std::string configTest;  ///< the store's ConfigTestCommand
};

/// The commands configured for the console whose program folder is `programFolder`; empty where
/// none is (or the store cannot be read).
WebServerCommands ReadWebServerCommands(const std::string& programFolder);

/// Runs the configuration test, when there is one. Fails with the server's own message when the
/// server would not accept its configuration, so that nothing is reloaded or restarted into it.
common::Status TestWebServerConfiguration(const std::string& configTest, const std::string& folder);

/// The commands, once the restart command is known and the configuration test has passed; else
/// why the web server cannot be restarted now.
common::Result<WebServerCommands> CheckedWebServerCommands(const std::string& programFolder);

}  // namespace platform::posix
