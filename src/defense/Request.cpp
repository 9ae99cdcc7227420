#include "defense/Request.h"

#include "defense/TextMatch.h"

namespace defense {
namespace {

// Headers that proxies, load balancers and CDNs add (or that clients forge to look proxied);
// lower case.
constexpr std::string_view kProxyHeaders[] = {
    "via",
    "x-forwarded-for",
    "forwarded",
    "proxy-connection",
    "x-real-ip",
    "client-ip",
    "x-client-ip",
    "x-forwarded",
    "forwarded-for",
    "x-proxy-id",
    "x-cluster-client-ip",
    "true-client-ip",
    "x-forwarded-host",
    "x-forwarded-server",
    "x-forwarded-proto",
    "x-originating-ip",
    "x-remote-ip",
    "x-remote-addr",
    "x-host",
    "cf-connecting-ip",
    "cf-connecting-ipv6",
    "fastly-client-ip",
    "x-appengine-user-ip",
    "x-azure-clientip",
    "x-proxyuser-ip",
    "x-envoy-external-address",
    "x-bluecoat-via",
    "x-coming-from",
};

}  // namespace

bool IsProxyHeader(std::string_view name) {
    // Every header of every request passes here when the rule is on: lengths first, letters after.
    for (std::string_view known : kProxyHeaders) {
        if (known.size() == name.size() && EqualsNoCase(name, known)) {
            return true;
        }
    }
    return false;
}

}  // namespace defense
