#include "defense/Engine.h"

#include <algorithm>
#include <cstring>

#include "defense/DefenseTexts.h"
#include "defense/TextMatch.h"

namespace defense {
namespace {

// The Host header without its port and without a trailing dot ("Example.com.:80" -> "Example.com").
std::string_view HostName(std::string_view host) {
    host = common::TrimBlanks(host, common::kSpaceOrTab);
    if (host.starts_with('[')) {
        host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (host.ends_with('.')) {
        host.remove_suffix(1);
    }
    return host;
}

bool EndsWithNoCase(std::string_view text, std::string_view lowerSuffix) {
    return text.size() >= lowerSuffix.size() &&
           EqualsNoCase(text.substr(text.size() - lowerSuffix.size()), lowerSuffix);
}

bool HostMatches(std::string_view host, std::string_view pattern) {
    if (pattern.starts_with("*.")) {
        const auto domain = pattern.substr(2);
        return EqualsNoCase(host, domain) ||
               (EndsWithNoCase(host, pattern.substr(1)) && host.size() > pattern.size() - 1);
    }
    return EqualsNoCase(host, pattern);
}

// One page, whatever the letter case of its path: FNV-1a of the lower-case path.
std::uint64_t PageKey(std::string_view path) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : path) {
        hash ^= static_cast<unsigned char>(common::LowerAscii(c));
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// A folder's index page: a last segment named "index" or "default" with any extension, the names
// web servers answer a folder with.
bool IsIndexName(std::string_view segment) {
    const std::string_view stem = segment.substr(0, segment.find('.'));
    return stem.size() < segment.size() && ((stem.size() == 5 && EqualsNoCase(stem, "index")) ||
                                            (stem.size() == 7 && EqualsNoCase(stem, "default")));
}

// A path as a prefix of itself ending after its first segment that holds one of the watched
// extensions, or "" when none does. The library's scans jump from dot to dot: only segments
// with a dot are looked at.
std::string_view UpToScript(std::string_view path, const std::vector<std::string>& fileTypes) {
    const char* const begin = path.data();
    const char* const end = begin + path.size();
    const char* dot = static_cast<const char*>(std::memchr(begin, '.', path.size()));
    while (dot != nullptr) {
        const auto* slash =
            static_cast<const char*>(std::memchr(dot, '/', static_cast<std::size_t>(end - dot)));
        const char* segmentEnd = slash != nullptr ? slash : end;
        // The segment's extension starts at its last dot.
        const auto* last =
            static_cast<const char*>(::memrchr(dot, '.', static_cast<std::size_t>(segmentEnd - dot)));
        const std::string_view extension(last, static_cast<std::size_t>(segmentEnd - last));
        for (const std::string& type : fileTypes) {
            if (type.size() == extension.size() && EqualsNoCase(extension, type)) {
                return path.substr(0, static_cast<std::size_t>(segmentEnd - begin));
            }
        }
        dot = slash != nullptr
                  ? static_cast<const char*>(std::memchr(slash, '.', static_cast<std::size_t>(end - slash)))
                  : nullptr;
    }
    return {};
}

// The page a request is counted for: one script is one page however its path is spelt. Path info
// is cut off ("/a.php/x" is "/a.php"), and a folder's index page is the folder ("/news/index.php"
// and "/news/" are one page).
std::string_view CountedPage(std::string_view path, const std::vector<std::string>& fileTypes) {
    if (const std::string_view script = UpToScript(path, fileTypes); !script.empty()) {
        path = script;
    }
    // memrchr: the last slash without walking the path back byte by byte.
    if (const auto* slash = static_cast<const char*>(::memrchr(path.data(), '/', path.size()))) {
        const auto folder = static_cast<std::size_t>(slash - path.data()) + 1;
        if (IsIndexName(path.substr(folder))) {
            path = path.substr(0, folder);
        }
    }
    return path;
}

// A path prefix of CCWhiteList ends at a segment's end: "/static" covers "/static" and
// "/static/x", never "/static.php".
bool StartsWithSegments(std::string_view path, std::string_view prefix) {
    if (!StartsWithNoCase(path, prefix)) {
        return false;
    }
    return prefix.ends_with('/') || path.size() == prefix.size() || path[prefix.size()] == '/';
}

// The key an address is counted under. One IPv6 subscriber holds a whole /64 and could take a
// fresh address for every request, so IPv6 is counted per /64; IPv4 per address.
ClientAddress CountingKey(const ClientAddress& address) {
    if (IsV4Mapped(address)) {
        return address;
    }
    ClientAddress key = address;
    std::fill(key.bytes.begin() + 8, key.bytes.end(), std::uint8_t{0});
    return key;
}

// The path with its percent-escapes decoded, except an escaped "/", which the server keeps as it
// is: the same page compares equal whether a path arrives escaped or already decoded.
std::string DecodedPath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const int high = path[i] == '%' && i + 2 < path.size() ? common::HexDigitValue(path[i + 1]) : -1;
        const int low = high >= 0 ? common::HexDigitValue(path[i + 2]) : -1;
        if (low < 0 || (high == 2 && low == 0xf)) {
            out += path[i];
            continue;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::uint32_t SecondsLeft(Millis lockedUntil, Millis now) {
    const Millis left = lockedUntil - now;
    if (left <= 1000) {
        return 1;
    }
    return static_cast<std::uint32_t>((left + 999) / 1000);
}

}  // namespace

Engine::Engine(Settings settings, CounterStore& store, LogSink* log, CrawlerVerdicts* crawlers)
    : settings_(std::move(settings)), store_(store), log_(log), crawlers_(crawlers) {
    limits_.maxPerPage = settings_.serverPower;
    limits_.window = 10'000;
    limits_.maxInProgress = settings_.maxIpHits;
    limits_.lockout = static_cast<Millis>(settings_.refuseSeconds) * 1000;
    checksSiteNames_ = std::any_of(settings_.whiteUrls.begin(), settings_.whiteUrls.end(),
                                   [](const UrlPrefix& prefix) { return !prefix.host.empty(); });
    if (!settings_.redirectUrl.empty()) {
        std::string_view rest = settings_.redirectUrl;
        rest.remove_prefix(rest.find("://") + 3);
        const auto pathStart = std::min(rest.find_first_of("/?#"), rest.size());
        std::string_view authority = rest.substr(0, pathStart);
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            authority.remove_prefix(at + 1);
        }
        redirectHost_ = common::LowerAscii(HostName(authority));
        std::string_view path = rest.substr(pathStart);
        path = path.substr(0, path.find_first_of("?#"));
        redirectPath_ = path.empty() ? "/" : DecodedPath(path);
    }
}

bool Engine::IsWhiteUrl(std::span<const std::string_view> siteNames, std::string_view path) const {
    for (const UrlPrefix& prefix : settings_.whiteUrls) {
        if (!prefix.path.empty() && !StartsWithSegments(path, prefix.path)) {
            continue;
        }
        if (prefix.host.empty()) {
            return true;
        }
        for (const std::string_view name : siteNames) {
            if (HostMatches(HostName(name), prefix.host)) {
                return true;
            }
        }
    }
    return false;
}

// A signature is only a claim: it exempts the client once its whole address is verified in the
// crawler's domains. Until a verdict exists a lookup is asked for (it runs beside the requests)
// and the claimant is counted like anyone.
bool Engine::IsVerifiedCrawler(std::string_view userAgent, const ClientAddress& address, Millis now) const {
    if (settings_.spiders.empty() || crawlers_ == nullptr) {
        return false;
    }
    bool asked = false;
    for (const SpiderSignature& signature : settings_.spiders) {
        if (signature.domains.names.empty() ||
            !std::all_of(signature.parts.begin(), signature.parts.end(),
                         [userAgent](const std::string& part) { return ContainsNoCase(userAgent, part); })) {
            continue;
        }
        switch (crawlers_->Find(address, signature.domains, now)) {
            case CrawlerVerdict::Verified:
                return true;
            case CrawlerVerdict::Unknown:
                if (!asked) {
                    crawlers_->Lookup(address, signature.domains, now);
                    asked = true;
                }
                break;
            case CrawlerVerdict::NotVerified:
                break;
        }
    }
    return false;
}

bool Engine::IsWatchedType(std::string_view path) const {
    if (settings_.watchAllTypes || path.empty() || path.ends_with('/')) {
        return true;  // a folder is answered by its index page, the most common target
    }
    // Any segment counts, so "/index.php/extra" (path info after the script) is watched too.
    return !UpToScript(path, settings_.fileTypes).empty();
}

Verdict Engine::Refuse(const Request& request, const ClientAddress& client, Rule rule, Millis now,
                       Millis lockedUntil) const {
    Verdict v;
    v.rule = rule;
    v.client = client;
    const bool lock = rule == Rule::PageRate || rule == Rule::InProgress || rule == Rule::Locked;
    if (settings_.logOnly) {
        // Dry run: the same decision and record, but the request is served.
        v.wouldRefuse = true;
    } else if (!settings_.redirectUrl.empty() && !(EqualsNoCase(HostName(request.host), redirectHost_) &&
                                                   DecodedPath(request.path) == redirectPath_)) {
        v.action = Action::Redirect;
        v.status = 302;
        v.location = settings_.redirectUrl;
    } else {
        v.action = Action::Refuse;
        v.status = lock ? 429 : 403;
    }
    if (!v.wouldRefuse) {
        store_.CountRefusal();
    }
    v.retryAfterSeconds = lock ? SecondsLeft(lockedUntil, now) : 0;

    // One record when a lock starts; one per lock-out period per address for the other refusals.
    const bool newLock = rule == Rule::PageRate || rule == Rule::InProgress;
    if (log_ != nullptr && rule != Rule::Locked &&
        (store_.ClaimLogRecord(client, now, limits_.lockout) || newLock)) {
        LogRecord record;
        record.rule = rule;
        record.address = request.clientAddress;
        record.host = request.host;
        record.path = request.path;
        record.userAgent = request.userAgent;
        record.referer = request.referer;
        record.limit = rule == Rule::PageRate ? settings_.serverPower : settings_.maxIpHits;
        record.lockSeconds = settings_.refuseSeconds;
        record.dryRun = v.wouldRefuse;
        log_->Write(record);
    }
    return v;
}

Verdict Engine::Decide(const Request& request, Millis now) const {
    Verdict pass;
    if (!settings_.enabled) {
        pass.rule = Rule::Off;
        return pass;
    }
    const std::optional<ClientAddress> address =
        request.address != nullptr ? std::optional(*request.address) : ParseAddress(request.clientAddress);
    if (!address) {
        pass.rule = Rule::BadAddress;
        return pass;
    }
    if (settings_.whiteIps.Contains(*address)) {
        pass.rule = Rule::WhiteIp;
        return pass;
    }
    const ClientAddress client = CountingKey(*address);
    pass.client = client;
    if (settings_.blackIps.Contains(*address)) {
        return Refuse(request, client, Rule::BlackIp, now, 0);
    }
    // What a client sends (the site it names, its path) may spare it from being counted, but
    // never from a running lock: only the white address list beats that.
    const auto passUnlessLocked = [&](Rule rule) {
        if (IsWatchedType(request.path)) {
            if (const Millis lockedUntil = store_.LockedUntil(client, now); lockedUntil != 0) {
                return Refuse(request, client, Rule::Locked, now, lockedUntil);
            }
        }
        pass.rule = rule;
        return pass;
    };
    if (IsWhiteUrl(request.siteNames, request.path)) {
        return passUnlessLocked(Rule::WhiteUrl);
    }
    // A verified crawler is vouched for by its engine's names for its address, not by what the
    // client sends: like a white address it passes even a running lock.
    if (IsVerifiedCrawler(request.userAgent, *address, now)) {
        pass.rule = Rule::Spider;
        return pass;
    }
    if (settings_.refuseProxies && !request.viaTrustedProxy) {
        for (std::string_view name : request.proxyHeaders) {
            if (IsProxyHeader(name)) {
                return Refuse(request, client, Rule::Proxy, now, 0);
            }
        }
    }
    if (!request.referer.empty() && !settings_.referers.empty()) {
        for (const std::string& entry : settings_.referers) {
            if (ContainsNoCase(request.referer, entry)) {
                return Refuse(request, client, Rule::Referer, now, 0);
            }
        }
    }
    if (!IsWatchedType(request.path)) {
        pass.rule = Rule::NotWatched;
        return pass;
    }
    const AdmitResult admit =
        store_.Admit(client, PageKey(CountedPage(request.path, settings_.fileTypes)), now, limits_);
    switch (admit.admission) {
        case Admission::Admitted:
            pass.rule = Rule::Counted;
            pass.mustFinish = true;
            pass.place = admit.place;
            pass.nearLimit = admit.nearLimit;
            return pass;
        case Admission::LockedByRate:
            return Refuse(request, client, Rule::PageRate, now, admit.lockedUntil);
        case Admission::LockedByInProgress:
            return Refuse(request, client, Rule::InProgress, now, admit.lockedUntil);
        case Admission::Locked:
            return Refuse(request, client, Rule::Locked, now, admit.lockedUntil);
    }
    pass.rule = Rule::StoreFailure;
    return pass;
}

void Engine::Finish(const Verdict& verdict) const {
    if (verdict.mustFinish) {
        store_.FinishAt(verdict.client, verdict.place);
    }
}

const std::string& Engine::BlockPage(const Verdict& verdict) {
    static const std::string rate(texts::kBlockPageRate);
    static const std::string forbidden(texts::kBlockPageForbidden);
    return verdict.status == 429 ? rate : forbidden;
}

}  // namespace defense
