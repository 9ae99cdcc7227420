#pragma once

#include <thread>

namespace platform {

/// Reads the system's font configuration on a thread of its own while the window system is being
/// set up, so the first text the window draws does not wait for it. Wait() before the first font
/// is used; the destructor waits too.
class FontPreload {
public:
    FontPreload();
    ~FontPreload();
    FontPreload(const FontPreload&) = delete;
    FontPreload& operator=(const FontPreload&) = delete;

    void Wait();

private:
    std::thread thread_;
};

}  // namespace platform
