#pragma once

namespace platform {
class Dialogs;
class HttpClient;
class Shell;
}  // namespace platform

namespace app {

/// What the window takes from the platform. The program wires the real backends; tests wire fakes
/// or temporary-folder backends.
struct AppServices {
    platform::Shell& shell;
    platform::Dialogs& dialogs;
    platform::HttpClient& http;
};

}  // namespace app
