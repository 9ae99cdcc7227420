#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "defense/CounterStore.h"

// One web request as the defense sees it. The adapter fills it from the server's own request
// record; the engine keeps no pointer into it after Decide returns.
namespace defense {

struct Request {
    /// The client address as the server gives it: dotted IPv4 ("192.0.2.7") or IPv6 text
    /// ("2001:db8::7", "::ffff:192.0.2.7", a "%zone" suffix is ignored). Behind a load balancer
    /// this is the address the server's remote-address module derived from its trusted proxies.
    std::string_view clientAddress;
    /// The same address already in binary form, when the adapter has it (the server keeps the
    /// peer's socket address): the engine then uses it instead of reading `clientAddress` again.
    const ClientAddress* address = nullptr;
    /// True when the server replaced the peer's address with one taken from a proxy header
    /// because the peer is one of its trusted proxies: the proxy headers then came from our own
    /// proxy and are no reason to refuse.
    bool viaTrustedProxy = false;
    /// The Host header (may be empty, may carry ":port"): for the log and the redirect target only.
    std::string_view host;
    /// The names of the site the server chose for the request by its own configuration (the
    /// virtual host's configured name and aliases), never the Host header as sent: a host entry of
    /// CCWhiteList matches these, so a client cannot claim one just by naming it.
    std::span<const std::string_view> siteNames;
    /// The path of the request without its query ("/news/a.php"), as sent or as the server maps
    /// it (escapes decoded, dot segments resolved); the engine takes either.
    std::string_view path;
    std::string_view userAgent;
    std::string_view referer;
    /// Names of the request's headers that IsProxyHeader accepts (the adapter may also pass
    /// every header name: the engine checks each again).
    std::span<const std::string_view> proxyHeaders;
    /// The value of the pass cookie (kPassCookie) when the request carries one; read only when
    /// Engine::Challenges.
    std::string_view pass;
    /// The wall clock in seconds since 1970 when the request began: passes outlive a restart and
    /// serve every server of a farm, so they carry the time of day, not the monotonic clock.
    std::int64_t unixSeconds = 0;
};

/// True for the header names that show a request came through a proxy or carry a client address
/// a proxy or CDN would add (Via, X-Forwarded-For, Forwarded, X-Forwarded-Host, CF-Connecting-IP
/// and the like), letter case ignored.
bool IsProxyHeader(std::string_view name);

}  // namespace defense
