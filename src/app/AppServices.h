#pragma once

namespace platform {
class CommandRunner;
class Dialogs;
class Shell;
class SystemCounters;
}  // namespace platform

namespace app {

/// What the window takes from the platform. The program wires the real backends; tests wire fakes
/// or temporary-folder backends.
struct AppServices {
    platform::Shell& shell;
    platform::Dialogs& dialogs;
    // The monitor's sources; the running system's when not given.
    platform::CommandRunner* commands = nullptr;
    platform::SystemCounters* counters = nullptr;
};

}  // namespace app
