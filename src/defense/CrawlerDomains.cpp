#include "defense/CrawlerDomains.h"

#include <algorithm>
#include <array>

#include "common/Text.h"
#include "defense/TextMatch.h"

namespace defense {
namespace {

using namespace std::string_view_literals;

// The domains each engine names its crawlers' addresses in, as it tells site owners to verify
// them (reverse lookup in the domain, forward lookup back to the address):
// - Baidu: "Baiduspider的hostname以*.baidu.com或*.baidu.jp的格式命名" (Baidu search resource
//   platform, 2017, "如何识别百度蜘蛛"; reproduced at https://yerenwz.com/6147.html).
// - Google: "Verify that the domain name is either googlebot.com or google.com"
//   (https://developers.google.com/search/docs/crawling-indexing/verifying-googlebot). Its user-
//   triggered fetchers in googleusercontent.com are left out: anyone's cloud machine is named there.
// - Bing: "resolves to a name that end with search.msn.com"
//   (https://www.bing.com/webmaster/help/how-to-verify-bingbot-3905dc26).
// - Yandex: "All Yandex robot names end in yandex.ru, yandex.net or yandex.com"
//   (https://yandex.com/support/webmaster/robot-workings/check-yandex-robots.html).
// - Apple: Applebot's addresses reverse to names in applebot.apple.com
//   (https://support.apple.com/en-us/119829).
// - Yahoo: "The name of all Yahoo! Search crawlers will end with 'crawl.yahoo.net'" (Yahoo!
//   Search blog, 2007-06-05, http://www.ysearchblog.com/2007/06/05/
//   yahoo-search-crawler-slurp-has-a-new-address-and-signature-card/).
// - Sogou, 360, Shenma (Yisou), ByteDance, Naver, Coc Coc publish no verification page that we
//   found; their crawlers' names as site owners observe them: sogouspider-*.crawl.sogou.com,
//   bytespider-*.crawl.bytedance.com, shenmaspider-*.crawl.sm.cn, crawl.*.web.naver.com,
//   bot-*.coccoc.com (https://www.feitsui.com/en/article/32), and 360Spider in 360.cn,
//   haosou.com, qihoo.com and so.com (https://crawlerdex.tn3w.dev/360Spider).
constexpr std::array kBaiduKeys{"baidu"sv};
constexpr std::array kBaiduDomains{"baidu.com"sv, "baidu.jp"sv};
constexpr std::array kGoogleKeys{"google"sv};
constexpr std::array kGoogleDomains{"googlebot.com"sv, "google.com"sv};
constexpr std::array kBingKeys{"bingbot"sv, "msnbot"sv, "adidxbot"sv, "bingpreview"sv};
constexpr std::array kBingDomains{"search.msn.com"sv};
constexpr std::array kSogouKeys{"sogou"sv};
constexpr std::array kSogouDomains{"sogou.com"sv};
constexpr std::array k360Keys{"360spider"sv, "haosouspider"sv};
constexpr std::array k360Domains{"360.cn"sv, "so.com"sv, "haosou.com"sv, "qihoo.com"sv};
constexpr std::array kShenmaKeys{"yisou"sv, "shenma"sv};
constexpr std::array kShenmaDomains{"sm.cn"sv};
constexpr std::array kYandexKeys{"yandex"sv};
constexpr std::array kYandexDomains{"yandex.ru"sv, "yandex.net"sv, "yandex.com"sv};
constexpr std::array kByteDanceKeys{"bytespider"sv, "bytedance"sv};
constexpr std::array kByteDanceDomains{"bytedance.com"sv};
constexpr std::array kAppleKeys{"applebot"sv};
constexpr std::array kAppleDomains{"applebot.apple.com"sv};
constexpr std::array kYahooKeys{"slurp"sv};
constexpr std::array kYahooDomains{"crawl.yahoo.net"sv};
constexpr std::array kNaverKeys{"yeti"sv, "naver"sv};
constexpr std::array kNaverDomains{"naver.com"sv};
constexpr std::array kCocCocKeys{"coccoc"sv};
constexpr std::array kCocCocDomains{"coccoc.com"sv};

const std::array kKnown{
    KnownCrawler{"Baidu", kBaiduKeys, kBaiduDomains},
    KnownCrawler{"Google", kGoogleKeys, kGoogleDomains},
    KnownCrawler{"Bing", kBingKeys, kBingDomains},
    KnownCrawler{"Sogou", kSogouKeys, kSogouDomains},
    KnownCrawler{"360", k360Keys, k360Domains},
    KnownCrawler{"Shenma", kShenmaKeys, kShenmaDomains},
    KnownCrawler{"Yandex", kYandexKeys, kYandexDomains},
    KnownCrawler{"ByteDance", kByteDanceKeys, kByteDanceDomains},
    KnownCrawler{"Apple", kAppleKeys, kAppleDomains},
    KnownCrawler{"Yahoo", kYahooKeys, kYahooDomains},
    KnownCrawler{"Naver", kNaverKeys, kNaverDomains},
    KnownCrawler{"Coc Coc", kCocCocKeys, kCocCocDomains},
};

constexpr std::size_t kMaxDomain = 253;
constexpr std::size_t kMaxLabel = 63;

bool IsLabelCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::span<const KnownCrawler> KnownCrawlers() {
    return kKnown;
}

CrawlerDomains KnownDomainsFor(std::span<const std::string> parts) {
    std::vector<std::string> names;
    for (const KnownCrawler& crawler : kKnown) {
        const bool named = std::any_of(parts.begin(), parts.end(), [&crawler](const std::string& part) {
            return std::any_of(crawler.keys.begin(), crawler.keys.end(),
                               [&part](std::string_view key) { return part.find(key) != std::string::npos; });
        });
        if (named) {
            names.insert(names.end(), crawler.domains.begin(), crawler.domains.end());
        }
    }
    return MakeCrawlerDomains(std::move(names));
}

CrawlerDomains MakeCrawlerDomains(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    CrawlerDomains domains;
    if (names.empty()) {
        return domains;
    }
    // FNV-1a over the sorted names: the same set gives the same key in every process and load.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const std::string& name : names) {
        for (const char c : name) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        }
        hash = (hash ^ static_cast<unsigned char>('\n')) * 0x100000001b3ull;
    }
    domains.key = hash != 0 ? hash : 1;
    domains.names = std::move(names);
    return domains;
}

std::optional<std::string> ParseDomain(std::string_view text) {
    std::string domain = common::LowerAscii(common::TrimBlanks(text, common::kSpaceOrTab));
    if (domain.ends_with('.')) {
        domain.pop_back();
    }
    if (domain.empty() || domain.size() > kMaxDomain) {
        return std::nullopt;
    }
    std::size_t labels = 0;
    std::size_t start = 0;
    bool lastAllDigits = false;
    while (start <= domain.size()) {
        const std::size_t end = std::min(domain.find('.', start), domain.size());
        const std::string_view label = std::string_view(domain).substr(start, end - start);
        if (label.empty() || label.size() > kMaxLabel ||
            !std::all_of(label.begin(), label.end(), IsLabelCharacter)) {
            return std::nullopt;
        }
        lastAllDigits = std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
        ++labels;
        start = end + 1;
    }
    if (labels < 2 || lastAllDigits) {
        return std::nullopt;
    }
    return domain;
}

bool NameInDomain(std::string_view name, std::string_view lowerDomain) {
    if (name.ends_with('.')) {
        name.remove_suffix(1);
    }
    if (lowerDomain.empty() || name.size() < lowerDomain.size()) {
        return false;
    }
    const std::string_view tail = name.substr(name.size() - lowerDomain.size());
    if (!EqualsNoCase(tail, lowerDomain)) {
        return false;
    }
    return name.size() == lowerDomain.size() || name[name.size() - lowerDomain.size() - 1] == '.';
}

bool NameInDomains(std::string_view name, const CrawlerDomains& domains) {
    return std::any_of(domains.names.begin(), domains.names.end(),
                       [name](const std::string& domain) { return NameInDomain(name, domain); });
}

CrawlerCheck CheckCrawler(const ClientAddress& address, const CrawlerDomains& domains,
                          std::string_view reverseName, std::span<const ClientAddress> forward) {
    if (reverseName.empty()) {
        return CrawlerCheck::NoName;
    }
    if (!NameInDomains(reverseName, domains)) {
        return CrawlerCheck::OutsideDomains;
    }
    return std::find(forward.begin(), forward.end(), address) != forward.end() ? CrawlerCheck::Verified
                                                                               : CrawlerCheck::NotConfirmed;
}

}  // namespace defense
