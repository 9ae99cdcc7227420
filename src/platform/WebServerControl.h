#pragma once

#include <string>

#include "common/Failure.h"

namespace platform {

/// Whether a restart of the web server host can do anything now: a restart command is configured,
/// and the server accepts its configuration. The failure says why not, in the server's own words
/// where it has any, so that the user learns why nothing happened.
common::Status CheckWebServerRestart(const std::string& programFolder);

}  // namespace platform
