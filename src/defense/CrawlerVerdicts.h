#pragma once

#include <cstdint>

#include "defense/CounterStore.h"
#include "defense/CrawlerDomains.h"

namespace defense {

enum class CrawlerVerdict : std::uint8_t {
    Unknown,      ///< not looked up yet, or being looked up
    Verified,     ///< the address is named in the crawler's domains, both ways
    NotVerified,  ///< it is not, or the lookup failed or took too long
};

/// What the engine knows of crawlers' addresses. The lookups themselves run beside the requests
/// (the adapter's business); the engine only reads verdicts and asks for lookups, and both calls
/// are small, bounded and never wait.
class CrawlerVerdicts {
public:
    virtual ~CrawlerVerdicts() = default;

    /// The verdict on `address` (the whole client address) as a crawler of `domains`.
    virtual CrawlerVerdict Find(const ClientAddress& address, const CrawlerDomains& domains, Millis now) = 0;

    /// Asks for `address` to be looked up as a crawler of `domains`, unless it is already being
    /// looked up; may drop the request when the lookups are busy (it is asked again by the
    /// address's next request). `domains` must outlive the lookups.
    virtual void Lookup(const ClientAddress& address, const CrawlerDomains& domains, Millis now) = 0;
};

}  // namespace defense
