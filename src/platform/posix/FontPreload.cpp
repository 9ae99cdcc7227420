#include "platform/FontPreload.h"

#include <fontconfig/fontconfig.h>

#include <system_error>

namespace platform {

FontPreload::FontPreload() {
    try {
        // The configuration is global to the process and fontconfig sets it up once; Qt finds it
        // ready when it first looks up a font.
        thread_ = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
        // No thread to spare: Qt reads the configuration itself when it needs it.
    }
}

FontPreload::~FontPreload() {
    Wait();
}

void FontPreload::Wait() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace platform
