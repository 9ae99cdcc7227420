/*
 * Takes the vendor host from the environment override, else a fixed default, and builds the site
 * address on it.
 */
#include "common/VendorSite.h"

#include "common/Environment.h"

namespace common {

std::string VendorHost() {
    return common::EnvironmentValue("TESVO_VENDOR_HOST").value_or("www.tesvo.example");
}

std::string VendorSiteAddress() {
    return "http://" + VendorHost() + "/?ads=tesvo_cc";
}

}  // namespace common
