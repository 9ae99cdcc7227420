#pragma once

#include <memory>

#include "app/AppServices.h"
#include "platform/CommandRunner.h"
#include "platform/HttpClient.h"
#include "platform/Metabase.h"
#include "platform/Shell.h"
#include "platform/SystemCounters.h"
#include "platform/WebServerControl.h"

namespace testing_support {

/// The window's services for a test, as the program's own start makes them: the test's shell,
/// dialogs and web client, and for whatever the test does not give, the platform's backend over
/// the shell's program folder (the metabase file, the folder's stand-in tools, the counters).
class WindowServices {
public:
    WindowServices(platform::Shell& shell, platform::Dialogs& dialogs, platform::HttpClient& http,
                   platform::Metabase* metabase = nullptr, platform::CommandRunner* commands = nullptr,
                   platform::SystemCounters* counters = nullptr)
        : shell_(shell), dialogs_(dialogs), http_(http) {
        const std::string folder = shell.ProgramFolder();
        if (metabase == nullptr) {
            ownMetabase_ = platform::OpenMetabase(folder);
            metabase = ownMetabase_.get();
        }
        if (commands == nullptr) {
            ownCommands_ = platform::CreateCommandRunner(folder, {}, platform::ProgramSearch::FolderOnly);
            commands = ownCommands_.get();
        }
        if (counters == nullptr) {
            ownCounters_ = platform::CreateSystemCounters(folder);
            counters = ownCounters_.get();
        }
        ownRestarts_ = platform::CreateCommandRunner(folder, platform::RestartLimits(),
                                                     platform::ProgramSearch::FolderOnly);
        metabase_ = metabase;
        commands_ = commands;
        counters_ = counters;
    }

    app::AppServices Get(bool displayAvailable = true) const {
        return {shell_, dialogs_, *metabase_, http_, *commands_, *counters_, *ownRestarts_, displayAvailable};
    }

private:
    platform::Shell& shell_;
    platform::Dialogs& dialogs_;
    platform::HttpClient& http_;
    std::unique_ptr<platform::Metabase> ownMetabase_;
    std::unique_ptr<platform::CommandRunner> ownCommands_;
    std::unique_ptr<platform::SystemCounters> ownCounters_;
    std::unique_ptr<platform::CommandRunner> ownRestarts_;
    platform::Metabase* metabase_ = nullptr;
    platform::CommandRunner* commands_ = nullptr;
    platform::SystemCounters* counters_ = nullptr;
};

}  // namespace testing_support
