#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The format of tesvo_cc.ini that the console writes and the web server's component reads: every
// key, and for the numbers their fallback and the range the component accepts. Both sides take
// these from here, so a key or a fallback cannot drift apart between them.
namespace formats {

/// A key of the configuration file: its section and name, spelt as the console writes them.
struct ConfigKey {
    std::string_view section;
    std::string_view name;
};

/// Every key of tesvo_cc.ini, declared once.
namespace keys {
inline constexpr ConfigKey Version{"System", "Version"};
inline constexpr ConfigKey IsTesvoCom{"System", "IsTesvoCom"};
inline constexpr ConfigKey CCRefuseAllAgentFlag{"CCFireWall", "CCRefuseAllAgentFlag"};
inline constexpr ConfigKey CCRefuseSeconds{"CCFireWall", "CCRefuseSeconds"};
inline constexpr ConfigKey CCFileType{"CCFireWall", "CCFileType"};
inline constexpr ConfigKey CCWholeTypeFlag{"CCFireWall", "CCWholeTypeFlag"};
inline constexpr ConfigKey CCServerPower{"CCFireWall", "CCServerPower"};
inline constexpr ConfigKey CCMaxIpHits{"CCFireWall", "CCMaxIpHits"};
inline constexpr ConfigKey CCRedirectFlag{"CCFireWall", "CCRedirectFlag"};
inline constexpr ConfigKey CCRedirectUrl{"CCFireWall", "CCRedirectUrl"};
inline constexpr ConfigKey CCSpiders{"CCFireWall", "CCSpiders"};
inline constexpr ConfigKey CCWhiteList{"CCFireWall", "CCWhiteList"};
inline constexpr ConfigKey CCWhiteIpList{"CCFireWall", "CCWhiteIpList"};
inline constexpr ConfigKey CCBlackIpList{"CCFireWall", "CCBlackIpList"};
inline constexpr ConfigKey CCHttpReferer{"CCFireWall", "CCHttpReferer"};
inline constexpr ConfigKey CCChallengeFlag{"CCFireWall", "CCChallengeFlag"};
inline constexpr ConfigKey CCChallengeSeconds{"CCFireWall", "CCChallengeSeconds"};
inline constexpr ConfigKey CCChallengePerMinute{"CCFireWall", "CCChallengePerMinute"};
inline constexpr ConfigKey CCIpv6Prefix{"CCFireWall", "CCIpv6Prefix"};
inline constexpr ConfigKey CCLogOnlyFlag{"CCFireWall", "CCLogOnlyFlag"};
}  // namespace keys

/// A number key: what a missing or unusable value falls back to, and the whole numbers accepted.
struct NumberKey {
    ConfigKey key;
    std::uint32_t fallback;
    std::uint32_t min;
    std::uint32_t max;
};

namespace numbers {
inline constexpr NumberKey ServerPower{keys::CCServerPower, 15, 1, 100000};
inline constexpr NumberKey RefuseSeconds{keys::CCRefuseSeconds, 1800, 1, 7 * 24 * 3600};
inline constexpr NumberKey MaxIpHits{keys::CCMaxIpHits, 10, 1, 100000};
inline constexpr NumberKey ChallengeSeconds{keys::CCChallengeSeconds, 3600, 1, 30 * 24 * 3600};
inline constexpr NumberKey ChallengePerMinute{keys::CCChallengePerMinute, 60, 1, 10000};
inline constexpr NumberKey Ipv6Prefix{keys::CCIpv6Prefix, 64, 48, 128};
}  // namespace numbers

/// The stored text as the component reads a number: decimal digits between blanks (spaces, tabs)
/// within the key's range; empty for anything else, which the component replaces by the fallback.
std::optional<std::uint32_t> ReadNumber(std::string_view text, const NumberKey& key);

}  // namespace formats
