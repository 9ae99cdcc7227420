#include "defense/Engine.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "defense/ClientKey.h"
#include "defense/CountingRule.h"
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
    // The stem ends at the first dot, and neither name holds one.
    const auto named = [segment](std::string_view name) {
        return segment.size() > name.size() && segment[name.size()] == '.' && StartsWithNoCase(segment, name);
    };
    return named("index") || named("default");
}

// A path as a prefix of itself ending after its first segment that holds one of the watched
// extensions, or "" when none does. The library's scan jumps to the first dot; from there one pass
// finds each segment's last dot and end, and the scan jumps again over segments without a dot.
std::string_view UpToScript(std::string_view path, const std::vector<std::string>& fileTypes) {
    const char* const begin = path.data();
    const char* const end = begin + path.size();
    const char* last = static_cast<const char*>(std::memchr(begin, '.', path.size()));
    if (last == nullptr) {
        return {};
    }
    for (const char* p = last + 1;; ++p) {
        if (p != end && *p != '/') {
            last = *p == '.' ? p : last;
            continue;
        }
        // The segment's extension starts at its last dot.
        const std::string_view extension(last, static_cast<std::size_t>(p - last));
        for (const std::string& type : fileTypes) {
            if (type.size() == extension.size() && EqualsNoCase(extension, type)) {
                return path.substr(0, static_cast<std::size_t>(p - begin));
            }
        }
        last = p == end ? nullptr
                        : static_cast<const char*>(std::memchr(p, '.', static_cast<std::size_t>(end - p)));
        if (last == nullptr) {
            return {};
        }
        p = last;
    }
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

// A prefix as text for the log: "2001:db8:0:100::/56".
struct PrefixText {
    std::array<char, INET6_ADDRSTRLEN + 4> chars{};
    std::string_view view() const { return chars.data(); }
};

PrefixText FormatPrefix(const ClientAddress& address, int bits) {
    PrefixText text;
    ClientAddress masked = CountingKey(address, bits);
    if (::inet_ntop(AF_INET6, masked.bytes.data(), text.chars.data(), INET6_ADDRSTRLEN) != nullptr) {
        const std::size_t end = std::strlen(text.chars.data());
        std::snprintf(text.chars.data() + end, text.chars.size() - end, "/%d", bits);
    }
    return text;
}

// Locks of IPv6 prefixes widen to the blocks around them: a subscriber holds a /56 or a /48 and
// could take a fresh /64 for each lock. The lock of a block refuses everyone inside it.
struct BlockTier {
    int bits;
    KeyKind tally;
    KeyKind lock;
    std::uint32_t threshold;  ///< this many prefixes locked within a lock period lock the block
};
constexpr BlockTier kBlockTiers[] = {{56, KeyKind::Tally56, KeyKind::Block56, 4},
                                     {48, KeyKind::Tally48, KeyKind::Block48, 16}};

// The store's page schedules span at most kMaxWindow; a longer window is counted on a clock
// slowed down by this much, under a key used with that clock alone.
Millis SlowClock(Millis now, Millis window) {
    const Millis factor = std::max<Millis>(1, (window + rule::kMaxWindow - 1) / rule::kMaxWindow);
    return now / factor;
}

// Counts one event of `key` at most `perWindow` at once, then `perWindow` more per `window`
// (longer windows allowed): true when it is within that.
bool CountEvent(CounterStore& store, const ClientAddress& key, std::uint32_t perWindow, Millis window,
                Millis now) {
    if (perWindow == 0) {
        return false;
    }
    Limits limits;
    limits.maxPerPage = perWindow;
    limits.window = rule::kMaxWindow;
    limits.maxInProgress = 0;
    limits.lockout = 1;  // an event over the rate is only not counted; nothing more follows
    const AdmitResult result = store.Admit(key, 0, SlowClock(now, window), limits);
    if (result.admission != Admission::Admitted) {
        return false;
    }
    store.FinishAt(key, result.place);
    return true;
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

Engine::Engine(Settings settings, CounterStore& store, LogSink* log, CrawlerVerdicts* crawlers,
               const PassSecret* secret)
    : settings_(std::move(settings)), store_(store), log_(log), crawlers_(crawlers) {
    if (secret != nullptr) {
        secret_ = *secret;
    }
    challenges_ = settings_.enabled && settings_.challenge && secret_.has_value();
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
        // A plain loop: the library's, unrolled for long ranges, costs more than the one or two
        // parts a signature has.
        bool claimed = !signature.domains.names.empty();
        for (auto part = signature.parts.begin(); claimed && part != signature.parts.end(); ++part) {
            claimed = ContainsNoCase(userAgent, *part);
        }
        if (!claimed) {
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
                       Millis lockedUntil, std::string_view countedText) const {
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
        // The exact address is logged next to the IPv6 prefix it is counted under (unless that
        // prefix is all 128 bits of it).
        PrefixText prefix;
        if (countedText.empty() && !IsV4Mapped(client) && client.bytes[0] != 0x01 &&
            settings_.ipv6Prefix < 128) {
            prefix = FormatPrefix(client, settings_.ipv6Prefix);
            countedText = prefix.view();
        }
        record.counted = countedText;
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
    const ClientAddress client = CountingKey(*address, settings_.ipv6Prefix);
    pass.client = client;
    if (settings_.blackIps.Contains(*address)) {
        return Refuse(request, client, Rule::BlackIp, now, 0);
    }
    // A valid pass gives its holder a count of its own, apart from the rest of its address.
    ClientAddress counted = client;
    if (challenges_ && !request.pass.empty()) {
        if (const auto key = CheckPassRemembered(*secret_, request.pass, client, request.unixSeconds,
                                                 settings_.challengeSeconds)) {
            counted = *key;
            pass.client = counted;
        }
    }
    // What a client sends (the site it names, its path) may spare it from being counted, but
    // never from a running lock: only the white address list beats that.
    const auto passUnlessLocked = [&](Rule rule) {
        if (IsWatchedType(request.path)) {
            Millis lockedUntil = store_.LockedUntil(counted, now);
            if (lockedUntil == 0) {
                lockedUntil = BlockLockedUntil(*address, now);
            }
            if (lockedUntil != 0) {
                return Refuse(request, counted, Rule::Locked, now, lockedUntil);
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
    // Blocks are of IPv6 prefixes: an IPv4 client asks the store nothing here.
    if (const Millis blockedUntil = IsV4Mapped(*address) ? 0 : BlockLockedUntil(*address, now);
        blockedUntil != 0) {
        return Refuse(request, counted, Rule::Locked, now, blockedUntil);
    }
    const AdmitResult admit =
        store_.Admit(counted, PageKey(CountedPage(request.path, settings_.fileTypes)), now, limits_);
    switch (admit.admission) {
        case Admission::Admitted:
            pass.rule = Rule::Counted;
            pass.mustFinish = true;
            pass.place = admit.place;
            pass.nearLimit = admit.nearLimit;
            return pass;
        case Admission::LockedByRate:
        case Admission::LockedByInProgress: {
            // The prefix's own record first, then its block's when this lock widens to one.
            const Verdict verdict =
                OverLimit(request, client, counted,
                          admit.admission == Admission::LockedByRate ? Rule::PageRate : Rule::InProgress, now,
                          admit.lockedUntil);
            if (counted == client) {
                Escalate(request, *address, now);
            }
            return verdict;
        }
        case Admission::Locked:
            return OverLimit(request, client, counted, Rule::Locked, now, admit.lockedUntil);
    }
    pass.rule = Rule::StoreFailure;
    return pass;
}

// Over a limit without a valid pass, a client is offered one while its address may still obtain
// passes; a pass that goes over a limit is refused like any client, and so is the address that
// has had its share of passes for the minute.
Verdict Engine::OverLimit(const Request& request, const ClientAddress& client, const ClientAddress& counted,
                          Rule rule, Millis now, Millis lockedUntil) const {
    Verdict verdict = Refuse(request, counted, rule, now, lockedUntil);
    // A dry run serves the request: no pass is offered either.
    if (!challenges_ || counted != client || verdict.wouldRefuse || !MayIssuePass(client, now)) {
        return verdict;
    }
    verdict.action = Action::Challenge;
    verdict.status = 302;
    verdict.location = {};
    // Unique by the count and the process, unpredictable by the secret's id key.
    const std::array<std::uint64_t, 3> seed{passesMade_.fetch_add(1, std::memory_order_relaxed),
                                            static_cast<std::uint64_t>(::getpid()),
                                            static_cast<std::uint64_t>(now)};
    const std::uint64_t id = KeyedHash(secret_->ids, seed.data(), sizeof seed);
    verdict.passId = id;
    verdict.passIssued = request.unixSeconds;
    return verdict;
}

bool Engine::MayIssuePass(const ClientAddress& client, Millis now) const {
    return CountEvent(store_, IssuesKey(*secret_, client), settings_.challengePerMinute, 60'000, now);
}

bool Engine::Unban(const ClientAddress& address, Millis now) const {
    bool wasLocked = store_.Unlock(CountingKey(address, settings_.ipv6Prefix), now);
    if (!IsV4Mapped(address)) {
        for (const BlockTier& tier : kBlockTiers) {
            if (settings_.ipv6Prefix > tier.bits) {
                wasLocked = store_.Unlock(SyntheticKey(tier.lock, address, tier.bits), now) || wasLocked;
            }
        }
    }
    return wasLocked;
}

Millis Engine::BlockLockedUntil(const ClientAddress& address, Millis now) const {
    if (IsV4Mapped(address)) {
        return 0;
    }
    Millis until = 0;
    for (const BlockTier& tier : kBlockTiers) {
        if (settings_.ipv6Prefix > tier.bits) {
            until = std::max(until, store_.LockedUntil(SyntheticKey(tier.lock, address, tier.bits), now));
        }
    }
    return until;
}

// A prefix locked now counts towards the blocks around it; the threshold-th within a lock period
// locks the block for a lock period, and the log names the block next to the exact address.
void Engine::Escalate(const Request& request, const ClientAddress& address, Millis now) const {
    if (IsV4Mapped(address)) {
        return;
    }
    for (const BlockTier& tier : kBlockTiers) {
        if (settings_.ipv6Prefix <= tier.bits ||
            CountEvent(store_, SyntheticKey(tier.tally, address, tier.bits), tier.threshold - 1,
                       limits_.lockout, now)) {
            continue;
        }
        // The store locks a key when it goes over a page's rate: at most two requests of a
        // rate of one.
        const ClientAddress block = SyntheticKey(tier.lock, address, tier.bits);
        Limits once;
        once.maxPerPage = 1;
        once.lockout = limits_.lockout;
        for (int i = 0; i < 3; ++i) {
            const AdmitResult result = store_.Admit(block, 0, now, once);
            if (result.admission != Admission::Admitted) {
                break;
            }
            store_.FinishAt(block, result.place);
        }
        if (log_ != nullptr) {
            const PrefixText text = FormatPrefix(address, tier.bits);
            LogRecord record;
            record.rule = Rule::PageRate;
            record.address = request.clientAddress;
            record.counted = text.view();
            record.host = request.host;
            record.path = request.path;
            record.userAgent = request.userAgent;
            record.limit = settings_.serverPower;
            record.lockSeconds = settings_.refuseSeconds;
            log_->Write(record);
        }
    }
}

void Engine::Finish(const Verdict& verdict) const {
    if (verdict.mustFinish) {
        store_.FinishAt(verdict.client, verdict.place);
    }
}

void Engine::Finish(const ClientAddress& client, const StorePlace& place) const {
    store_.FinishAt(client, place);
}

PassText Engine::PassOf(const Verdict& verdict) const {
    return secret_ ? MakePass(*secret_, verdict.client, verdict.passIssued, verdict.passId) : PassText{};
}

const std::string& Engine::BlockPage(const Verdict& verdict) {
    static const std::string rate(texts::kBlockPageRate);
    static const std::string forbidden(texts::kBlockPageForbidden);
    return verdict.status == 429 ? rate : forbidden;
}

}  // namespace defense
