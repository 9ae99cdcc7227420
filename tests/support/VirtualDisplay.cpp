#include "support/VirtualDisplay.h"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace testing_support {

VirtualDisplay::VirtualDisplay() {
    const std::string server = "/usr/bin/Xvfb";
    if (::access(server.c_str(), X_OK) != 0) {
        failure_ = server + " is missing (package xvfb)";
        return;
    }
    // -displayfd: the server picks a free display number and writes it once it accepts clients.
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        server, "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // The number comes on a line of its own, among any warnings the server prints.
        const std::string& output = server_->Output();
        std::size_t start = 0;
        for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = output.substr(start, end - start);
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
                name_ = ":" + line;
                return;
            }
        }
        if (server_->Wait(20) != -1) {
            break;
        }
    }
    failure_ = "Xvfb did not start: " + server_->Output();
    server_.reset();
}

VirtualDisplay::~VirtualDisplay() = default;

std::vector<std::string> VirtualDisplay::Environment() const {
    return {"DISPLAY=" + name_, "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY", "XAUTHORITY"};
}

std::vector<std::string> VirtualDisplay::NoDisplay() {
    return {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};
}

}  // namespace testing_support
