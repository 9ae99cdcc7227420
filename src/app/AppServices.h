#pragma once

namespace platform {
class CommandRunner;
class Dialogs;
class Metabase;
class HttpClient;
class Shell;
class SystemCounters;
}  // namespace platform

namespace app {

/// What the window takes from the platform. The program wires the real backends; tests wire fakes
/// or temporary-folder backends.
struct AppServices {
    platform::Shell& shell;
    platform::Dialogs& dialogs;
    /// The web server's metabase; null means the platform's store for the program folder.
    platform::Metabase* metabase = nullptr;
    /// The HTTP client of the maker's web service; null means the platform's client.
    platform::HttpClient* http = nullptr;
    /// The monitor's sources; null means the running system's.
    platform::CommandRunner* commands = nullptr;
    platform::SystemCounters* counters = nullptr;
    /// False when no display can show the window to a person (no X or Wayland server): the
    /// unattended modes still run, window mode does not.
    bool displayAvailable = true;
};

}  // namespace app
