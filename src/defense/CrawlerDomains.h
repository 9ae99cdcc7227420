#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "defense/CounterStore.h"

// Which names a crawler's addresses carry. A client that claims to be a crawler is one only when
// the reverse lookup of its address gives a name in the crawler's own domains and that name's
// forward lookup gives the address back, as the search engines tell site owners to check.
namespace defense {

/// The domains a crawler's addresses are named in, lower case, without a trailing dot.
struct CrawlerDomains {
    std::vector<std::string> names;
    /// The same for the same set of names, in every process and at every load (never 0 when
    /// there are names): the verdicts on an address are kept per set.
    std::uint64_t key = 0;
};

/// A crawler whose domains are built in: a CCSpiders signature one of whose parts contains one
/// of `keys` names it.
struct KnownCrawler {
    std::string_view name;
    std::span<const std::string_view> keys;     ///< lower case
    std::span<const std::string_view> domains;  ///< lower case
};

/// The built-in crawlers.
std::span<const KnownCrawler> KnownCrawlers();

/// The domains of the known crawlers that the signature's (lower-case) parts name, or none.
CrawlerDomains KnownDomainsFor(std::span<const std::string> parts);

/// A set of domains with its key; duplicates dropped.
CrawlerDomains MakeCrawlerDomains(std::vector<std::string> names);

/// `text` as a domain: letters, digits and "-" in labels of 1 to 63, at least two labels, at most
/// 253 characters, the last label not only digits; letter case and one trailing dot ignored.
/// Nothing for any other text.
std::optional<std::string> ParseDomain(std::string_view text);

/// True when `name` is `lowerDomain` or ends in "." + `lowerDomain`, letter case and one trailing
/// dot of the name ignored: "crawl.baidu.com" is in "baidu.com"; "crawl.baidu.com.evil.example"
/// and "fakebaidu.com" are not.
bool NameInDomain(std::string_view name, std::string_view lowerDomain);

bool NameInDomains(std::string_view name, const CrawlerDomains& domains);

/// Why a claimant is a crawler or not, from the answers of the two lookups.
enum class CrawlerCheck : std::uint8_t {
    Verified,        ///< the name is in the domains and its forward lookup gave the address back
    NoName,          ///< the reverse lookup gave no name
    OutsideDomains,  ///< the name is not in the crawler's domains
    NotConfirmed,    ///< the name's forward lookup did not give the address
};

/// The verdict on `address` from its reverse name and the addresses the name's forward lookup
/// gave.
CrawlerCheck CheckCrawler(const ClientAddress& address, const CrawlerDomains& domains,
                          std::string_view reverseName, std::span<const ClientAddress> forward);

}  // namespace defense
