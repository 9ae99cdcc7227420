#pragma once

#include <string_view>

// The keys of the configuration file: its format, shared by the console and the web server's
// component (which includes nothing else of the console's configuration code).
namespace config {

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
inline constexpr ConfigKey CCLogOnlyFlag{"CCFireWall", "CCLogOnlyFlag"};
}  // namespace keys

}  // namespace config
