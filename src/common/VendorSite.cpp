#include "common/VendorSite.h"

#include <cstdlib>

namespace common {

std::string VendorHost() {
    const char* configured = std::getenv("TESVO_VENDOR_HOST");
    if (configured != nullptr && *configured != '\0') {
        return configured;
    }
    return "www.tesvo.example";
}

std::string VendorSiteAddress() {
    return "http://" + VendorHost() + "/?ads=tesvo_cc";
}

}  // namespace common
