#include "defense/Request.h"

#include <array>

#include "defense/TextMatch.h"

namespace defense {
namespace {

// Headers that proxies add (or that clients forge to look proxied); lower case.
constexpr std::array<std::string_view, 12> kProxyHeaders = {
    "via",           "x-forwarded-for", "forwarded",           "proxy-connection",
    "x-real-ip",     "client-ip",       "x-client-ip",         "x-forwarded",
    "forwarded-for", "x-proxy-id",      "x-cluster-client-ip", "true-client-ip",
};

}  // namespace

bool IsProxyHeader(std::string_view name) {
    for (std::string_view known : kProxyHeaders) {
        if (EqualsNoCase(name, known)) {
            return true;
        }
    }
    return false;
}

}  // namespace defense
