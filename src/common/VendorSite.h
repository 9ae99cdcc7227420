#pragma once

#include <string>

namespace common {

/// The maker's web host name (optionally with ":port"), used in the caption, the links and every
/// request to the maker's web service. The environment variable TESVO_VENDOR_HOST overrides the
/// default, which lies under the reserved ".example" domain so that nothing leaves the machine
/// for a stranger's server.
std::string VendorHost();

/// "http://" + host + "/?ads=tesvo_cc", the address the site links open.
std::string VendorSiteAddress();

}  // namespace common
