#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "defense/CrawlerCache.h"
#include "defense/CrawlerVerdicts.h"

namespace defense {

/// What a lookup found, for the server's error log.
struct CrawlerReport {
    enum class Kind : std::uint8_t {
        Verdict,  ///< a lookup ended: `check` says how (or `timedOut`)
        Stuck,    ///< every lookup slot is held by a lookup the resolver has not answered
    };
    Kind kind = Kind::Verdict;
    std::string address;  ///< the client address as text
    std::string name;     ///< the reverse name, when there was one
    CrawlerCheck check = CrawlerCheck::NoName;
    bool timedOut = false;  ///< gave up on the resolver: not verified
    int stuck = 0;          ///< lookups holding a slot (Stuck)
};

/// The crawler verdicts of one web server process: reads and claims in the shared cache on the
/// request's thread (never waiting), and the lookups on threads of their own.
///
/// The system's resolver (reverse, then forward: the hosts file counts) has no time-out of its
/// own, so each lookup runs on a thread of its own and is given up after kLookupTimeout: the
/// claimant is then not verified. A given-up lookup keeps its thread until the resolver returns;
/// at most kMaxRunning lookups run or hang at once, and the claims beyond wait in a queue of
/// kQueueSize (asked again by the claimant's next request when it is full). A claim that waited
/// kMaxQueueWait without starting is dropped, and its pending mark with it.
class CrawlerVerifier final : public CrawlerVerdicts {
public:
    static constexpr std::size_t kQueueSize = 64;
    static constexpr int kMaxRunning = 8;
    static constexpr Millis kLookupTimeout = 5000;
    static constexpr Millis kMaxQueueWait = 10'000;
    static_assert(kMaxQueueWait + kLookupTimeout < CrawlerCache::kPendingFor);

    using Reporter = std::function<void(const CrawlerReport&)>;

    /// `report` is called on the verifier's thread.
    CrawlerVerifier(CrawlerCache cache, Reporter report);
    ~CrawlerVerifier() override;
    CrawlerVerifier(const CrawlerVerifier&) = delete;
    CrawlerVerifier& operator=(const CrawlerVerifier&) = delete;

    /// Starts the verifier's thread; call it in the process that serves the requests (threads do
    /// not survive a fork). Until then claims only queue up.
    void Start();
    /// Stops the thread and drops the queued claims; lookups still in the resolver are abandoned.
    void Stop();

    CrawlerVerdict Find(const ClientAddress& address, const CrawlerDomains& domains, Millis now) override;
    void Lookup(const ClientAddress& address, const CrawlerDomains& domains, Millis now) override;

private:
    struct Shared;
    void Run();

    CrawlerCache cache_;
    Reporter report_;
    std::shared_ptr<Shared> shared_;  ///< also held by lookups that outlive the verifier
    std::thread thread_;
};

}  // namespace defense
