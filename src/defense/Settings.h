#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "defense/AddressList.h"
#include "defense/CrawlerDomains.h"
#include "formats/SettingsFormat.h"

// The rules of tesvo_cc.ini as the defense uses them: read once at load (and at every graceful
// reload), checked, and compiled into forms a request is matched against without parsing.
namespace defense {

/// A CCWhiteList entry: a host, a path prefix, or both ("www.a.com/admin/"), all lower case.
struct UrlPrefix {
    std::string host;  ///< empty: any host; else compared with the Host header without its port
    std::string path;  ///< empty: any path; else a prefix of the request path
};

/// A CCSpiders entry: every part must occur in the User-Agent ("baidu+spider" needs both "baidu"
/// and "spider"); parts are lower case. It exempts a client only once the client's address is
/// verified in `domains`: those after "@" in the entry ("examplebot@example.com|example.net"),
/// else those built in for the crawlers its parts name. Without domains it exempts nobody.
struct SpiderSignature {
    std::vector<std::string> parts;
    CrawlerDomains domains;
};

struct Settings {
    bool enabled = false;        ///< IsTesvoCom is "1"
    bool refuseProxies = false;  ///< CCRefuseAllAgentFlag is "1"
    bool logOnly = false;        ///< CCLogOnlyFlag is "1": dry run, every refusal logged, none carried out
    bool watchAllTypes = false;  ///< CCWholeTypeFlag is "1"
    std::vector<std::string>
        fileTypes;  ///< CCFileType, lower case, each starting with "." (also where a script's path ends)
    std::uint32_t serverPower = formats::numbers::ServerPower.fallback;  ///< CCServerPower: per page per 10 s
    std::uint32_t refuseSeconds = formats::numbers::RefuseSeconds.fallback;  ///< CCRefuseSeconds
    std::uint32_t maxIpHits = formats::numbers::MaxIpHits.fallback;  ///< CCMaxIpHits: in progress at once
    std::string redirectUrl;  ///< CCRedirectUrl when CCRedirectFlag is "1" and it is http(s); else empty
    AddressList whiteIps;     ///< CCWhiteIpList
    AddressList blackIps;     ///< CCBlackIpList
    std::vector<UrlPrefix> whiteUrls;      ///< CCWhiteList
    std::vector<std::string> referers;     ///< CCHttpReferer, lower case
    std::vector<SpiderSignature> spiders;  ///< CCSpiders
    bool challenge = false;                ///< CCChallengeFlag is "1"
    std::uint32_t challengeSeconds =
        formats::numbers::ChallengeSeconds.fallback;  ///< CCChallengeSeconds: a pass's life
    std::uint32_t challengePerMinute =
        formats::numbers::ChallengePerMinute.fallback;  ///< CCChallengePerMinute
    int ipv6Prefix =
        static_cast<int>(formats::numbers::Ipv6Prefix
                             .fallback);  ///< CCIpv6Prefix: the bits of an IPv6 address counted as one client
};

/// Settings and what could not be used as stored (one note per fallback or dropped entry, UTF-8
/// text for the server's error log). Loading never fails: the notes say what fell back.
struct LoadedSettings {
    Settings settings;
    std::vector<std::string> notes;
};

/// Reads tesvo_cc.ini (code page 936) with the console's profile reader. A missing, empty or
/// unreadable file gives the defense switched off.
LoadedSettings LoadSettings(const std::string& iniPath);

/// The same from a source of stored values: `read(section, key)` gives the UTF-8 text of a key,
/// empty when absent.
LoadedSettings CompileSettings(
    const std::function<std::string(std::string_view section, std::string_view key)>& read);

}  // namespace defense
