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

/// Every platform service the window and its pages use. The program makes the real ones once
/// (main.cpp); tests make fakes or temporary-folder backends. No page makes a backend of its own.
struct AppServices {
    platform::Shell& shell;
    platform::Dialogs& dialogs;
    /// The web server's metabase.
    platform::Metabase& metabase;
    /// The HTTP client of the maker's web service.
    platform::HttpClient& http;
    /// The monitor's sources: the program folder's stand-in tools and the system's counters.
    platform::CommandRunner& commands;
    platform::SystemCounters& counters;
    /// Runs the web server's restart (the program folder's `iisreset`) and waits for its end.
    platform::CommandRunner& restarts;
    /// False when no display can show the window to a person (no X or Wayland server): the
    /// unattended modes still run, window mode does not.
    bool displayAvailable = true;
};

}  // namespace app
