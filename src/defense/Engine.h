#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "defense/CounterStore.h"
#include "defense/CrawlerVerdicts.h"
#include "defense/LogRecord.h"
#include "defense/Request.h"
#include "defense/Settings.h"
#include "defense/Verdict.h"

// The defense's decision for each request. The adapter builds one Engine per load of the
// settings (start and each graceful reload) and calls Decide once per request, from any number
// of threads at once.
namespace defense {

class Engine {
public:
    /// `store`, `log` and `crawlers` must outlive the engine; `log` may be null (no records);
    /// without `crawlers` no crawler signature exempts anyone.
    /// Without `secret` there are no passes: the challenge stays off whatever CCChallengeFlag says.
    Engine(Settings settings, CounterStore& store, LogSink* log, CrawlerVerdicts* crawlers = nullptr,
           const PassSecret* secret = nullptr);

    /// The verdict for `request` at `now` (CLOCK_MONOTONIC milliseconds, see CounterStore).
    /// Order: switch off, white address, black address (403), URL white list, crawler, proxy
    /// headers (403), referrer (403), file type, then the counts. A watched request of a locked
    /// address is refused even where the URL white list or a crawler would pass it. Small, bounded work: no
    /// allocation, no I/O except one log record when a lock starts or a 403 is first given.
    Verdict Decide(const Request& request, Millis now) const;

    /// Whether Decide looks at Request::proxyHeaders at all (CCRefuseAllAgentFlag is on), so the
    /// adapter may skip collecting them.
    bool RefusesProxyHeaders() const { return settings_.enabled && settings_.refuseProxies; }
    /// Whether Decide looks at Request::referer (CCHttpReferer has entries).
    bool ChecksReferers() const { return !settings_.referers.empty(); }
    /// Whether Decide looks at Request::siteNames (CCWhiteList has a host entry).
    bool ChecksSiteNames() const { return checksSiteNames_; }

    /// Whether Decide looks at Request::pass (the challenge is on and has its secret).
    bool Challenges() const { return challenges_; }
    /// CCIpv6Prefix: the bits of an IPv6 address a client is counted, listed and let in again by.
    int Ipv6Prefix() const { return settings_.ipv6Prefix; }
    /// How long a pass of a challenge is good for, in seconds (the cookie's Max-Age).
    std::uint32_t PassSeconds() const { return settings_.challengeSeconds; }

    /// Ends a request whose verdict had mustFinish; does nothing otherwise.
    void Finish(const Verdict& verdict) const;
    /// The same for a verdict with mustFinish, given only what its end needs.
    void Finish(const ClientAddress& client, const StorePlace& place) const;
    /// An administrator lets `address` in again: the lock of the key it is counted under ends, and
    /// so does the lock of every IPv6 block around it, which would refuse it all the same. True
    /// when any of them was locked.
    bool Unban(const ClientAddress& address, Millis now) const;
    /// The cookie's value of a Challenge verdict: the pass it offers.
    PassText PassOf(const Verdict& verdict) const;

    /// The UTF-8 HTML body of the block page for a refusal (short, in Chinese, nothing from the
    /// request in it).
    static const std::string& BlockPage(const Verdict& verdict);

private:
    Verdict Refuse(const Request& request, const ClientAddress& client, Rule rule, Millis now,
                   Millis lockedUntil, std::string_view countedText = {}) const;
    Verdict OverLimit(const Request& request, const ClientAddress& client, const ClientAddress& counted,
                      Rule rule, Millis now, Millis lockedUntil) const;
    bool MayIssuePass(const ClientAddress& client, Millis now) const;
    Millis BlockLockedUntil(const ClientAddress& address, Millis now) const;
    void Escalate(const Request& request, const ClientAddress& address, Millis now) const;
    bool IsWhiteUrl(std::span<const std::string_view> siteNames, std::string_view path) const;
    bool IsVerifiedCrawler(std::string_view userAgent, const ClientAddress& address, Millis now) const;
    bool IsWatchedType(std::string_view path) const;

    Settings settings_;
    Limits limits_;
    bool checksSiteNames_ = false;
    std::string redirectHost_;  ///< host and path of the redirect target: a request for it is
    std::string redirectPath_;  ///< never redirected again (no loop for a locked client); decoded
    CounterStore& store_;
    LogSink* log_;
    CrawlerVerdicts* crawlers_;
    std::optional<PassSecret> secret_;
    bool challenges_ = false;
    /// Makes each pass id unique; the secret's id key makes them unpredictable.
    mutable std::atomic<std::uint64_t> passesMade_{0};
};

}  // namespace defense
