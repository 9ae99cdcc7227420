#include "defense/apache/RequestHook.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "apr_strings.h"
#include "apr_tables.h"
#include "common/Text.h"
#include "defense/AddressList.h"
#include "defense/ChallengeTexts.h"
#include "defense/Engine.h"
#include "defense/LockRegistry.h"
#include "defense/Request.h"
#include "defense/TextMatch.h"
#include "defense/apache/RequestCounts.h"
#include "defense/host/ServerSide.h"
#include "http_core.h"
#include "http_log.h"
#include "http_protocol.h"
#include "http_request.h"

APLOG_USE_MODULE(tesvo_cc);

namespace defense::apache {
namespace {

// More proxy headers than this in one request add nothing to the decision.
constexpr std::size_t kMaxProxyHeaders = 16;
// A virtual host's names beyond these are not matched against CCWhiteList's hosts.
constexpr std::size_t kMaxSiteNames = 16;

std::string_view Header(const request_rec* r, const char* name) {
    const char* value = apr_table_get(r->headers_in, name);
    return value != nullptr ? std::string_view(value) : std::string_view();
}

// The path as the server will map it, so that "/a%2ephp", "//a.php" and "/x/../a.php" count as
// the page "/a.php" they name; the raw path when it cannot be decoded.
std::string_view PagePath(request_rec* r) {
    const char* raw = r->parsed_uri.path;
    if (raw == nullptr || raw[0] == '\0') {
        return r->uri != nullptr ? std::string_view(r->uri) : std::string_view();
    }
    if (const std::string_view path(raw); IsPlainPath(path)) {
        return path;
    }
    char* path = apr_pstrdup(r->pool, raw);
    if (ap_unescape_url_keep2f(path, 1) != OK) {
        return raw;
    }
    ap_getparents(path);
    ap_no2slash(path);
    return path;
}

// What the end of a counted request needs, and no more: it is copied for every such request.
struct Pending {
    const Engine* engine;
    ClientAddress client;
    StorePlace place;
};

extern "C" apr_status_t FinishRequest(void* data) {
    const auto* pending = static_cast<const Pending*>(data);
    pending->engine->Finish(pending->client, pending->place);
    return APR_SUCCESS;
}

// The headers that mark a request as having come through a proxy. Values are not needed.
std::size_t CollectProxyHeaders(const request_rec* r, std::array<std::string_view, kMaxProxyHeaders>& names) {
    std::size_t count = 0;
    const apr_array_header_t* headers = apr_table_elts(r->headers_in);
    const auto* entries = reinterpret_cast<const apr_table_entry_t*>(headers->elts);
    for (int i = 0; i < headers->nelts && count < names.size(); ++i) {
        if (entries[i].key != nullptr && IsProxyHeader(entries[i].key)) {
            names[count++] = entries[i].key;
        }
    }
    return count;
}

void AddNames(const apr_array_header_t* names, std::array<std::string_view, kMaxSiteNames>& out,
              std::size_t& count) {
    if (names == nullptr) {
        return;
    }
    const auto* entries = reinterpret_cast<const char* const*>(names->elts);
    for (int i = 0; i < names->nelts && count < out.size(); ++i) {
        if (entries[i] != nullptr) {
            out[count++] = entries[i];
        }
    }
}

// The names of the virtual host the server chose for the request by its own configuration
// (ServerName, ServerAlias): a client picks among the sites configured, never names a new one.
std::size_t CollectSiteNames(const request_rec* r, std::array<std::string_view, kMaxSiteNames>& out) {
    std::size_t count = 0;
    if (r->server->server_hostname != nullptr) {
        out[count++] = r->server->server_hostname;
    }
    AddNames(r->server->names, out, count);
    AddNames(r->server->wild_names, out, count);
    return count;
}

// The client's address as the server holds it (after the remote-address module), in the form the
// engine counts, without reading its text again; false for anything but IPv4 and IPv6.
bool BinaryAddress(const apr_sockaddr_t* socket, ClientAddress& out) {
    if (socket == nullptr) {
        return false;
    }
    if (socket->family == APR_INET) {
        std::array<std::uint8_t, 4> v4;
        std::memcpy(v4.data(), &socket->sa.sin.sin_addr, v4.size());
        out = MappedV4(v4);
        return true;
    }
#if APR_HAVE_IPV6
    if (socket->family == APR_INET6) {
        std::memcpy(out.bytes.data(), &socket->sa.sin6.sin6_addr, 16);
        return true;
    }
#endif
    return false;
}

// Sends the block page now and ends the connection: a refused client gets no keep-alive.
int SendBlockPage(request_rec* r, const Verdict& verdict) {
    const std::string& page = Engine::BlockPage(verdict);
    r->status = verdict.status;
    r->connection->keepalive = AP_CONN_CLOSE;
    apr_table_setn(r->headers_out, "Cache-Control", "no-store");
    if (verdict.status == HTTP_TOO_MANY_REQUESTS) {
        apr_table_setn(r->headers_out, "Retry-After",
                       apr_psprintf(r->pool, "%u", static_cast<unsigned>(verdict.retryAfterSeconds)));
    }
    ap_set_content_type(r, "text/html; charset=utf-8");
    ap_set_content_length(r, static_cast<apr_off_t>(page.size()));
    if (!r->header_only) {
        ap_rwrite(page.data(), static_cast<int>(page.size()), r);
    }
    return DONE;
}

// The note that carries a challenge's Set-Cookie value from the check to its answer.
constexpr const char* kChallengeNote = "tesvo_cc-challenge";

}  // namespace

int AnswerChallenge(request_rec* r, int lookup) {
    const char* cookie = lookup == 0 ? apr_table_get(r->notes, kChallengeNote) : nullptr;
    if (cookie == nullptr) {
        return DECLINED;
    }
    const char* back =
        r->unparsed_uri != nullptr && host::SafeHeaderValue(r->unparsed_uri) ? r->unparsed_uri : "/";
    apr_table_setn(r->headers_out, "Set-Cookie", cookie);
    apr_table_setn(r->headers_out, "Location", back);
    apr_table_setn(r->headers_out, "Cache-Control", "no-store");
    r->status = HTTP_MOVED_TEMPORARILY;
    ap_set_content_type(r, "text/html; charset=utf-8");
    ap_set_content_length(r, static_cast<apr_off_t>(texts::kChallengePage.size()));
    if (!r->header_only) {
        ap_rwrite(texts::kChallengePage.data(), static_cast<int>(texts::kChallengePage.size()), r);
    }
    return OK;
}

namespace {

// Sends the browser back to the address it asked for with a new pass. 302: every client knows it,
// and a GET of the same address is what comes next (a form sent with POST comes back as a GET,
// acceptable for the rare request that crossed a limit). Not cached. The answer is sent by the
// quick handler (AnswerChallenge), not here: an answer given while the request is being read
// ends the connection, and the browser comes straight back on it.
int Challenge(request_rec* r, const Engine& engine, const Verdict& verdict) {
    const bool secure = std::strcmp(ap_http_scheme(r), "https") == 0;
    const PassText pass = engine.PassOf(verdict);
    apr_table_setn(
        r->notes, kChallengeNote,
        apr_psprintf(r->pool, "%.*s=%.*s; Max-Age=%u; Path=/; HttpOnly; SameSite=Lax%s",
                     static_cast<int>(kPassCookie.size()), kPassCookie.data(), static_cast<int>(pass.size()),
                     pass.data(), static_cast<unsigned>(engine.PassSeconds()), secure ? "; Secure" : ""));
    return DECLINED;
}

}  // namespace

int CheckRequest(request_rec* r, const Engine& engine, LockRegistry* locks, host::RequestCounts* counts) {
    // Taken from the request's pool only when a rule reads them: most requests need neither list.
    using ProxyNames = std::array<std::string_view, kMaxProxyHeaders>;
    using SiteNames = std::array<std::string_view, kMaxSiteNames>;
    Request request;
    request.clientAddress = r->useragent_ip != nullptr ? r->useragent_ip : "";
    ClientAddress binary;
    if (BinaryAddress(r->useragent_addr, binary)) {
        request.address = &binary;
    }
    // The remote-address module replaces useragent_ip only for a peer it trusts as a proxy.
    request.viaTrustedProxy = r->useragent_ip != nullptr && r->connection->client_ip != nullptr &&
                              r->useragent_ip != r->connection->client_ip &&
                              std::strcmp(r->useragent_ip, r->connection->client_ip) != 0;
    // The host as the client named it (from an absolute request URI before the Host header,
    // checked, lower case and without the port), for the log and the redirect target.
    request.host = r->hostname != nullptr ? std::string_view(r->hostname) : Header(r, "Host");
    if (engine.ChecksSiteNames()) {
        auto& siteNames = *new (apr_palloc(r->pool, sizeof(SiteNames))) SiteNames{};
        request.siteNames =
            std::span<const std::string_view>(siteNames.data(), CollectSiteNames(r, siteNames));
    }
    request.path = PagePath(r);
    request.userAgent = Header(r, "User-Agent");
    request.unixSeconds = static_cast<std::int64_t>(apr_time_sec(r->request_time));
    if (engine.Challenges()) {
        request.pass = CookieValue(Header(r, "Cookie"), kPassCookie);
    }
    if (engine.ChecksReferers()) {
        request.referer = Header(r, "Referer");
    }
    // Walking every header costs a quarter of the check: only when the rule can use them.
    if (engine.RefusesProxyHeaders()) {
        auto& proxyNames = *new (apr_palloc(r->pool, sizeof(ProxyNames))) ProxyNames{};
        request.proxyHeaders =
            std::span<const std::string_view>(proxyNames.data(), CollectProxyHeaders(r, proxyNames));
    }

    const Millis now = MonotonicMillis();
    const Verdict verdict = engine.Decide(request, now);
    if (counts != nullptr) {
        counts->Count(verdict);
    }
    if (locks != nullptr) {
        host::RecordLock(*locks, verdict, request.host, request.path, now);
    }
    if (verdict.mustFinish) {
        auto* pending = static_cast<Pending*>(apr_palloc(r->pool, sizeof(Pending)));
        new (pending) Pending{&engine, verdict.client, verdict.place};
        apr_pool_cleanup_register(r->pool, pending, FinishRequest, apr_pool_cleanup_null);
    }
    switch (verdict.action) {
        case Action::Pass:
            return DECLINED;
        case Action::Redirect:
            if (host::SafeHeaderValue(verdict.location)) {
                r->connection->keepalive = AP_CONN_CLOSE;
                apr_table_setn(r->headers_out, "Location",
                               apr_pstrmemdup(r->pool, verdict.location.data(), verdict.location.size()));
                return HTTP_MOVED_TEMPORARILY;
            }
            {
                // A target that would break the header is refused like a redirect-less refusal.
                Verdict refused = verdict;
                refused.status = verdict.retryAfterSeconds > 0 ? HTTP_TOO_MANY_REQUESTS : HTTP_FORBIDDEN;
                return SendBlockPage(r, refused);
            }
        case Action::Refuse:
            return SendBlockPage(r, verdict);
        case Action::Challenge:
            return Challenge(r, engine, verdict);
    }
    return DECLINED;
}

}  // namespace defense::apache
