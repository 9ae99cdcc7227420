#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "defense/CounterStore.h"
#include "defense/Pass.h"

namespace defense {

/// What the adapter does with the request.
enum class Action : std::uint8_t {
    Pass,       ///< serve it as if the defense were not there
    Refuse,     ///< answer `status` (429 or 403) with the block page; 429 carries Retry-After
    Redirect,   ///< answer 302 with Location: `location`
    Challenge,  ///< answer 302 back to the same address, setting the pass cookie to `pass`; `rule`
                ///< is the limit crossed or the running lock
};

/// The rule that decided the request; the log and the figures name it.
enum class Rule : std::uint8_t {
    Off,           ///< the defense is switched off (IsTesvoCom is not "1")
    WhiteIp,       ///< the client address is on CCWhiteIpList
    WhiteUrl,      ///< host or path is on CCWhiteList
    Spider,        ///< the User-Agent matches a CCSpiders signature and the address is that crawler's
    NotWatched,    ///< the path's extension is not one of CCFileType
    BadAddress,    ///< the client address could not be read: passed, never counted
    Counted,       ///< watched, counted and under every threshold
    BlackIp,       ///< the client address is on CCBlackIpList (403)
    Referer,       ///< the Referer contains a CCHttpReferer entry (403)
    Proxy,         ///< proxy headers with CCRefuseAllAgentFlag on (403)
    PageRate,      ///< this request went over CCServerPower and locked the address (429)
    InProgress,    ///< this request went over CCMaxIpHits and locked the address (429)
    Locked,        ///< the address was already locked out (429)
    StoreFailure,  ///< the counting store could not count it: passed
    Unlocked,      ///< not a verdict: an administrator let a locked address in again (the log's record)
};

/// How many Rule values there are, for tables indexed by rule.
inline constexpr std::size_t kRuleCount = static_cast<std::size_t>(Rule::Unlocked) + 1;

struct Verdict {
    Action action = Action::Pass;
    Rule rule = Rule::Off;
    /// HTTP status of a refusal or redirect (429, 403 or 302); 0 for Pass.
    int status = 0;
    /// Seconds until the lock ends, at least 1, for a refusal of a locked-out client (the 429's
    /// Retry-After, also set when it is redirected or challenged instead, for the list of locked
    /// clients); 0 otherwise.
    std::uint32_t retryAfterSeconds = 0;
    /// The redirect target for Action::Redirect; it lives as long as the Engine.
    std::string_view location;
    /// True when the request was counted as in progress: the adapter must call Engine::Finish
    /// with this verdict exactly once when the request ends (also when the connection breaks).
    bool mustFinish = false;
    /// The client address the counts were kept under (valid when mustFinish).
    ClientAddress client;
    /// Where the store keeps it, for Finish.
    StorePlace place;
    /// The new pass of Action::Challenge (its id and issue time; Engine::PassOf gives the cookie's
    /// value, whose life is Engine::PassSeconds). Kept small: every request's verdict is copied.
    std::uint64_t passId = 0;
    std::int64_t passIssued = 0;
    /// Dry run (CCLogOnlyFlag): `rule` would have refused the request, which passes instead.
    bool wouldRefuse = false;
    /// Counted and passed, but its address is above 80 % of a limit (the store's nearLimit).
    bool nearLimit = false;
};

}  // namespace defense
