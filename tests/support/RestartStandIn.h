#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/CommandLine.h"
#include "support/TempFolder.h"

namespace testing_support {

/// The real `iisreset` stand-in (the target's file, TESVO_IISRESET_PATH) in a test's program
/// folder, restarting with `command` instead of a web server (TESVO_IISRESET_COMMAND, which the
/// stand-in inherits; unset again when this goes).
class RestartStandIn {
public:
    RestartStandIn(const TempFolder& folder, const std::string& command) {
        std::filesystem::copy_file(TESVO_IISRESET_PATH, folder.File("iisreset"),
                                   std::filesystem::copy_options::overwrite_existing);
        ::setenv("TESVO_IISRESET_COMMAND", command.c_str(), 1);
    }
    /// A restart that leaves the file `name` in the folder.
    static std::string Touch(const TempFolder& folder, const std::string& name) {
        return "touch " + platform::QuoteArgument(folder.File(name));
    }
    ~RestartStandIn() { ::unsetenv("TESVO_IISRESET_COMMAND"); }
    RestartStandIn(const RestartStandIn&) = delete;
    RestartStandIn& operator=(const RestartStandIn&) = delete;
};

}  // namespace testing_support
