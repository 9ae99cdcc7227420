#include "defense/Engine.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "defense/SharedTable.h"

namespace {

using namespace defense;

class RecordingLog : public LogSink {
public:
    void Write(const LogRecord& r) override {
        records.push_back({r.rule, std::string(r.address), std::string(r.path)});
    }
    struct Entry {
        Rule rule;
        std::string address;
        std::string path;
    };
    std::vector<Entry> records;
};

// Crawler verdicts as the test sets them; it notes each lookup the engine asks for.
class FakeCrawlers final : public CrawlerVerdicts {
public:
    CrawlerVerdict verdict = CrawlerVerdict::Unknown;
    struct Ask {
        ClientAddress address;
        std::vector<std::string> domains;
    };
    std::vector<Ask> asked;

    CrawlerVerdict Find(const ClientAddress&, const CrawlerDomains&, Millis) override { return verdict; }
    void Lookup(const ClientAddress& address, const CrawlerDomains& domains, Millis) override {
        asked.push_back({address, domains.names});
    }
};

// The keys as the console stores them; each test changes what it needs.
std::map<std::string, std::string> BaseKeys() {
    return {{"IsTesvoCom", "1"},       {"CCServerPower", "3"},       {"CCMaxIpHits", "2"},
            {"CCRefuseSeconds", "60"}, {"CCWholeTypeFlag", "0"},     {"CCFileType", ".php,.asp"},
            {"CCRedirectFlag", "0"},   {"CCRefuseAllAgentFlag", "1"}};
}

// The engine counts on the table the web server uses, here in a block of the test's own memory.
class EngineTest : public ::testing::Test {
protected:
    std::vector<unsigned char> block = std::vector<unsigned char>(SharedTable::BytesFor(4096));
    SharedTable store = SharedTable::Create(block.data(), block.size()).value();
    RecordingLog log;
    FakeCrawlers crawlers;
    std::unique_ptr<Engine> engine;

    void Load(std::map<std::string, std::string> keys) {
        const auto loaded = CompileSettings([&keys](std::string_view, std::string_view key) {
            const auto it = keys.find(std::string(key));
            return it == keys.end() ? std::string() : it->second;
        });
        engine = std::make_unique<Engine>(loaded.settings, store, &log, &crawlers);
    }
    void SetUp() override { Load(BaseKeys()); }

    Request Get(std::string_view address, std::string_view path = "/index.php") {
        Request r;
        r.clientAddress = address;
        r.host = "www.example.com";
        r.path = path;
        r.userAgent = "Mozilla/5.0";
        return r;
    }
    // Decides and ends the request at once, as a quick request would.
    Verdict Hit(const Request& r, Millis now) {
        const Verdict v = engine->Decide(r, now);
        engine->Finish(v);
        return v;
    }
};

TEST_F(EngineTest, SwitchedOffPassesEverythingUntouched) {
    auto keys = BaseKeys();
    for (const char* sw : {"0", "", "yes", " 1x"}) {
        keys["IsTesvoCom"] = sw;
        keys["CCBlackIpList"] = "192.0.2.7";
        Load(keys);
        const Verdict v = engine->Decide(Get("192.0.2.7"), 0);
        EXPECT_EQ(v.action, Action::Pass) << sw;
        EXPECT_EQ(v.rule, Rule::Off);
        EXPECT_FALSE(v.mustFinish);
    }
}

TEST_F(EngineTest, LocksAfterExactlyTheAllowedCountPerPageThenLetsInAgain) {
    for (int i = 0; i < 3; ++i) {
        const Verdict v = Hit(Get("192.0.2.7"), i * 100);
        ASSERT_EQ(v.action, Action::Pass) << i;
        EXPECT_EQ(v.rule, Rule::Counted);
    }
    // Another page and another address are counted apart.
    EXPECT_EQ(Hit(Get("192.0.2.7", "/other.php"), 300).action, Action::Pass);
    EXPECT_EQ(Hit(Get("192.0.2.8"), 300).action, Action::Pass);

    const Verdict fourth = Hit(Get("192.0.2.7"), 400);
    EXPECT_EQ(fourth.action, Action::Refuse);
    EXPECT_EQ(fourth.status, 429);
    EXPECT_EQ(fourth.rule, Rule::PageRate);
    EXPECT_EQ(fourth.retryAfterSeconds, 60u);

    // Locked: every watched page of the address, with the seconds left; unwatched files still pass.
    const Verdict later = Hit(Get("192.0.2.7", "/other.php"), 30'400);
    EXPECT_EQ(later.rule, Rule::Locked);
    EXPECT_EQ(later.retryAfterSeconds, 30u);
    EXPECT_EQ(Hit(Get("192.0.2.7", "/logo.png"), 30'400).action, Action::Pass);

    EXPECT_EQ(Hit(Get("192.0.2.7"), 60'399).action, Action::Refuse);
    EXPECT_EQ(Hit(Get("192.0.2.7"), 60'400).action, Action::Pass);

    ASSERT_EQ(log.records.size(), 1u);  // one record per lock, none for the refusals that follow
    EXPECT_EQ(log.records[0].rule, Rule::PageRate);
    EXPECT_EQ(log.records[0].path, "/index.php");
}

TEST_F(EngineTest, OneRequestOverTheInProgressLimitLocksTheAddress) {
    const Verdict a = engine->Decide(Get("2001:db8::1", "/a.php"), 0);
    const Verdict b = engine->Decide(Get("2001:db8::1", "/b.php"), 0);
    ASSERT_TRUE(a.mustFinish && b.mustFinish);
    const Verdict c = engine->Decide(Get("2001:db8::1", "/c.php"), 0);
    EXPECT_EQ(c.rule, Rule::InProgress);
    EXPECT_EQ(c.status, 429);
    EXPECT_FALSE(c.mustFinish);
    engine->Finish(a);
    engine->Finish(b);
    EXPECT_EQ(engine->Decide(Get("2001:db8::1", "/d.php"), 1000).rule, Rule::Locked);
}

TEST_F(EngineTest, Ipv6IsCountedPerSlash64AndIpv4PerAddress) {
    for (const char* a : {"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2:ffff::3"}) {
        EXPECT_EQ(Hit(Get(a), 0).action, Action::Pass) << a;
    }
    EXPECT_EQ(Hit(Get("2001:db8:1:2:abcd::9"), 0).rule, Rule::PageRate);
    EXPECT_EQ(Hit(Get("2001:db8:1:3::1"), 0).action, Action::Pass);
    // A mapped IPv4 client is the same client as its dotted form, and its neighbours are not.
    for (const char* a : {"192.0.2.1", "::ffff:192.0.2.1", "192.0.2.1"}) {
        EXPECT_EQ(Hit(Get(a), 0).action, Action::Pass) << a;
    }
    EXPECT_EQ(Hit(Get("::ffff:192.0.2.1"), 0).rule, Rule::PageRate);
    EXPECT_EQ(Hit(Get("192.0.2.2"), 0).action, Action::Pass);
}

TEST_F(EngineTest, ACrawlerSignatureExemptsOnlyAnAddressVerifiedAsThatCrawlers) {
    auto keys = BaseKeys();
    keys["CCSpiders"] = "baidu+spider,goodbot,examplebot@example.com";
    keys["CCBlackIpList"] = "192.0.2.66";
    Load(keys);
    const auto claim = [this](const char* address, const char* agent, Millis now) {
        Request r = Get(address);
        r.userAgent = agent;
        return Hit(r, now).rule;
    };
    const char* baidu = "Mozilla/5.0 (compatible; Baiduspider/2.0)";

    // No verdict yet: counted like anyone, and a lookup of the whole address is asked for.
    const std::vector<Rule> unverified = {Rule::Counted, Rule::Counted, Rule::Counted, Rule::PageRate};
    std::vector<Rule> rules;
    for (int i = 0; i < 4; ++i) {
        rules.push_back(claim("2001:db8::7", baidu, i));
    }
    EXPECT_EQ(rules, unverified);
    ASSERT_EQ(crawlers.asked.size(), 4u) << "asked until a verdict exists (the verifier drops repeats)";
    EXPECT_EQ(crawlers.asked[0].address, ParseAddress("2001:db8::7").value()) << "not its /64";
    EXPECT_EQ(crawlers.asked[0].domains, (std::vector<std::string>{"baidu.com", "baidu.jp"}));
    crawlers.asked.clear();

    // Verified: neither counted nor refused, even while its address is locked out.
    crawlers.verdict = CrawlerVerdict::Verified;
    EXPECT_EQ(claim("2001:db8::7", baidu, 10), Rule::Spider);
    EXPECT_EQ(claim("2001:db8::1", "ExampleBot/1.0", 10), Rule::Spider);
    EXPECT_EQ(claim("2001:db8::7", "Mozilla/5.0", 10), Rule::Locked) << "only under its signature";
    EXPECT_EQ(claim("192.0.2.66", baidu, 10), Rule::BlackIp) << "a black-listed address still is refused";
    // A signature without domains verifies nothing and asks for nothing.
    EXPECT_EQ(claim("192.0.2.9", "GoodBot/1.0", 10), Rule::Counted);
    EXPECT_TRUE(crawlers.asked.empty());

    // Not verified: counted, and no new lookup.
    crawlers.verdict = CrawlerVerdict::NotVerified;
    EXPECT_EQ(claim("2001:db8::7", baidu, 20), Rule::Locked);
    EXPECT_EQ(claim("192.0.2.10", baidu, 20), Rule::Counted);
    EXPECT_TRUE(crawlers.asked.empty());

    // Without a verdict source no signature exempts anyone.
    const auto loaded = CompileSettings([&keys](std::string_view, std::string_view key) {
        const auto it = keys.find(std::string(key));
        return it == keys.end() ? std::string() : it->second;
    });
    const Engine alone(loaded.settings, store, nullptr);
    Request r = Get("192.0.2.11");
    r.userAgent = baidu;
    EXPECT_EQ(alone.Decide(r, 0).rule, Rule::Counted);
}

TEST_F(EngineTest, FinishedRequestsFreeTheirPlace) {
    for (int i = 0; i < 10; ++i) {
        const std::string path = "/p" + std::to_string(i) + ".php";
        EXPECT_EQ(Hit(Get("192.0.2.7", path), i).action, Action::Pass) << i;
    }
}

struct RuleCase {
    const char* name;
    std::map<std::string, std::string> keys;  // added to BaseKeys
    const char* address;
    const char* host;
    const char* path;
    const char* userAgent;
    const char* referer;
    std::vector<std::string_view> proxyHeaders;
    bool viaTrustedProxy;
    Rule rule;
    int status;
};

void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineRules : public EngineTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(EngineRules, DecidesByTheRuleThatComesFirst) {
    const RuleCase& c = GetParam();
    auto keys = BaseKeys();
    for (const auto& [k, v] : c.keys) {
        keys[k] = v;
    }
    Load(keys);
    crawlers.verdict = CrawlerVerdict::Verified;  // the crawlers' addresses are theirs
    Request r = Get(c.address, c.path);
    r.host = c.host;
    // The cases name the site the server chose; the Host header alone names nothing (see
    // EngineClaimsTest).
    const std::string_view siteNames[] = {c.host};
    r.siteNames = siteNames;
    r.userAgent = c.userAgent;
    r.referer = c.referer;
    r.proxyHeaders = c.proxyHeaders;
    r.viaTrustedProxy = c.viaTrustedProxy;
    const Verdict v = engine->Decide(r, 0);
    EXPECT_EQ(v.rule, c.rule);
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.mustFinish, c.rule == Rule::Counted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineRules,
    ::testing::Values(
        RuleCase{"counted", {}, "192.0.2.1", "a.com", "/x.php", "ua", "", {}, false, Rule::Counted, 0},
        RuleCase{"black_ip",
                 {{"CCBlackIpList", "10.0.0.1,192.0.2.0/24"}},
                 "192.0.2.1",
                 "a.com",
                 "/x.png",
                 "ua",
                 "",
                 {},
                 false,
                 Rule::BlackIp,
                 403},
        RuleCase{"black_ipv6",
                 {{"CCBlackIpList", "2001:db8::/48"}},
                 "2001:db8:0:1::9",
                 "a.com",
                 "/",
                 "ua",
                 "",
                 {},
                 false,
                 Rule::BlackIp,
                 403},
        RuleCase{"white_beats_black",
                 {{"CCBlackIpList", "192.0.2.*"}, {"CCWhiteIpList", "192.0.2.1"}},
                 "192.0.2.1",
                 "a.com",
                 "/x.php",
                 "ua",
                 "http://bad.com/",
                 {"Via"},
                 false,
                 Rule::WhiteIp,
                 0},
        RuleCase{"black_beats_white_url_and_spider",
                 {{"CCBlackIpList", "192.0.2.1"}, {"CCWhiteList", "a.com"}, {"CCSpiders", "bot"}},
                 "192.0.2.1",
                 "a.com",
                 "/x.php",
                 "bot",
                 "",
                 {},
                 false,
                 Rule::BlackIp,
                 403},
        RuleCase{"white_host",
                 {{"CCWhiteList", "localhost,A.com"}},
                 "192.0.2.1",
                 "a.COM:8080",
                 "/x.php",
                 "ua",
                 "",
                 {},
                 false,
                 Rule::WhiteUrl,
                 0},
        RuleCase{"white_ipv6_host",
                 {{"CCWhiteList", "[::1]:8080"}},
                 "192.0.2.1",
                 "[::1]:80",
                 "/x.php",
                 "ua",
                 "",
                 {},
                 false,
                 Rule::WhiteUrl,
                 0},
        RuleCase{"white_subdomain",
                 {{"CCWhiteList", "*.a.com"}},
                 "192.0.2.1",
                 "img.a.com",
                 "/x.php",
                 "ua",
                 "",
                 {},
                 false,
                 Rule::WhiteUrl,
                 0},
        RuleCase{"white_subdomain_not_lookalike",
                 {{"CCWhiteList", "*.a.com"}},
                 "192.0.2.1",
                 "bada.com",
                 "/x.php",
                 "ua",
                 "",
                 {},
                 false,
                 Rule::Counted,
                 0},
        RuleCase{"white_path_prefix",
                 {{"CCWhiteList", "/Admin/"}},
                 "192.0.2.1",
                 "b.com",
                 "/admin/x.php",
                 "ua",
                 "",
                 {},
                 false,
                 Rule::WhiteUrl,
                 0},
        RuleCase{"white_host_and_path",
                 {{"CCWhiteList", "http://a.com/api"}},
                 "192.0.2.1",
                 "b.com",
                 "/api/x.php",
                 "ua",
                 "",
                 {},
                 false,
                 Rule::Counted,
                 0},
        RuleCase{"spider_plus_needs_all_parts",
                 {{"CCSpiders", "baidu+spider"}},
                 "192.0.2.1",
                 "a.com",
                 "/x.php",
                 "Mozilla (compatible; BaiduSpider/2.0)",
                 "",
                 {},
                 false,
                 Rule::Spider,
                 0},
        RuleCase{"spider_plus_part_missing",
                 {{"CCSpiders", "baidu+spider"}},
                 "192.0.2.1",
                 "a.com",
                 "/x.php",
                 "baidu browser",
                 "",
                 {},
                 false,
                 Rule::Counted,
                 0},
        RuleCase{"spider_not_refused_by_referer",
                 {{"CCSpiders", "googlebot"}, {"CCHttpReferer", "bad"}},
                 "192.0.2.1",
                 "a.com",
                 "/x.php",
                 "Googlebot/2.1",
                 "http://bad.com",
                 {"Via"},
                 false,
                 Rule::Spider,
                 0},
        RuleCase{"referer",
                 {{"CCHttpReferer", "Bad.com"}},
                 "192.0.2.1",
                 "a.com",
                 "/x.png",
                 "ua",
                 "http://www.BAD.com/page",
                 {},
                 false,
                 Rule::Referer,
                 403},
        RuleCase{"proxy",
                 {},
                 "192.0.2.1",
                 "a.com",
                 "/x.png",
                 "ua",
                 "",
                 {"X-Forwarded-For"},
                 false,
                 Rule::Proxy,
                 403},
        RuleCase{"proxy_case",
                 {},
                 "192.0.2.1",
                 "a.com",
                 "/x.png",
                 "ua",
                 "",
                 {"Accept", "via"},
                 false,
                 Rule::Proxy,
                 403},
        RuleCase{"trusted_proxy",
                 {},
                 "192.0.2.1",
                 "a.com",
                 "/x.php",
                 "ua",
                 "",
                 {"X-Forwarded-For"},
                 true,
                 Rule::Counted,
                 0},
        RuleCase{"proxy_flag_off",
                 {{"CCRefuseAllAgentFlag", "0"}},
                 "192.0.2.1",
                 "a.com",
                 "/x.php",
                 "ua",
                 "",
                 {"Via"},
                 false,
                 Rule::Counted,
                 0},
        RuleCase{"other_headers_are_no_proxy",
                 {},
                 "192.0.2.1",
                 "a.com",
                 "/x.php",
                 "ua",
                 "",
                 {"Accept", "Cookie"},
                 false,
                 Rule::Counted,
                 0},
        RuleCase{
            "type_case_ignored", {}, "192.0.2.1", "a.com", "/X.PHP", "ua", "", {}, false, Rule::Counted, 0},
        RuleCase{"type_not_listed",
                 {},
                 "192.0.2.1",
                 "a.com",
                 "/x.php.png",
                 "ua",
                 "",
                 {},
                 false,
                 Rule::NotWatched,
                 0},
        RuleCase{"type_path_info",
                 {},
                 "192.0.2.1",
                 "a.com",
                 "/index.php/2024/01",
                 "ua",
                 "",
                 {},
                 false,
                 Rule::Counted,
                 0},
        RuleCase{
            "type_folder_index", {}, "192.0.2.1", "a.com", "/news/", "ua", "", {}, false, Rule::Counted, 0},
        RuleCase{"type_dot_in_folder_only",
                 {},
                 "192.0.2.1",
                 "a.com",
                 "/v1.2/x",
                 "ua",
                 "",
                 {},
                 false,
                 Rule::NotWatched,
                 0},
        RuleCase{"all_types",
                 {{"CCWholeTypeFlag", "1"}},
                 "192.0.2.1",
                 "a.com",
                 "/x.png",
                 "ua",
                 "",
                 {},
                 false,
                 Rule::Counted,
                 0},
        RuleCase{"no_host",
                 {{"CCWhiteList", "a.com"}},
                 "192.0.2.1",
                 "",
                 "/x.php",
                 "ua",
                 "",
                 {},
                 false,
                 Rule::Counted,
                 0},
        RuleCase{
            "bad_address", {}, "unix:/run/x", "a.com", "/x.php", "ua", "", {}, false, Rule::BadAddress, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(EngineTest, RefusalsRedirectWhenAnHttpTargetIsSetButNeverToThemselves) {
    auto keys = BaseKeys();
    keys["CCRedirectFlag"] = "1";
    keys["CCRedirectUrl"] = "http://www.example.com/busy.php?from=cc";
    keys["CCBlackIpList"] = "192.0.2.9";
    Load(keys);
    Verdict v = engine->Decide(Get("192.0.2.9"), 0);
    EXPECT_EQ(v.action, Action::Redirect);
    EXPECT_EQ(v.status, 302);
    EXPECT_EQ(v.location, "http://www.example.com/busy.php?from=cc");
    // A refused request for the target itself gets the page, or a locked client would loop.
    EXPECT_EQ(v.retryAfterSeconds, 0u);
    v = engine->Decide(Get("192.0.2.9", "/busy.php"), 0);
    EXPECT_EQ(v.action, Action::Refuse);
    EXPECT_EQ(v.status, 403);

    // A locked client is redirected too; the seconds left stay known to the server.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Hit(Get("192.0.2.1"), 0).action, Action::Pass);
    }
    v = Hit(Get("192.0.2.1"), 0);
    EXPECT_EQ(v.action, Action::Redirect);
    EXPECT_EQ(v.retryAfterSeconds, 60u);
}

TEST_F(EngineTest, TargetWithEscapesIsRecognisedHoweverTheServerPassesItsPath) {
    // The browser asks for the target as the Location spells it; the server may hand the path
    // over decoded. Either way the target is not redirected to itself.
    for (const char* path : {"/%E5%BF%99.php", "/忙.php", "/%e5%bf%99.php"}) {
        auto keys = BaseKeys();
        keys["CCRedirectFlag"] = "1";
        keys["CCRedirectUrl"] = "http://www.example.com/%E5%BF%99.php";
        keys["CCBlackIpList"] = "192.0.2.9";
        Load(keys);
        EXPECT_EQ(engine->Decide(Get("192.0.2.9", "/other.php"), 0).action, Action::Redirect);
        EXPECT_EQ(engine->Decide(Get("192.0.2.9", path), 0).action, Action::Refuse) << path;
    }
}

TEST_F(EngineTest, UnusableRedirectTargetsFallBackToTheBlockPage) {
    for (const char* url : {"javascript:alert(1)", "ftp://a.com/", "http://", "http://a.com/\x01x",
                            "//a.com/x", "http://a.com/ x"}) {
        auto keys = BaseKeys();
        keys["CCRedirectFlag"] = "1";
        keys["CCRedirectUrl"] = url;
        keys["CCBlackIpList"] = "192.0.2.9";
        Load(keys);
        const Verdict v = engine->Decide(Get("192.0.2.9"), 0);
        EXPECT_EQ(v.action, Action::Refuse) << url;
        EXPECT_TRUE(v.location.empty());
    }
}

TEST_F(EngineTest, RefusalsOtherThanLocksAreLoggedOncePerPeriodPerAddress) {
    auto keys = BaseKeys();
    keys["CCBlackIpList"] = "192.0.2.0/24";
    Load(keys);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(engine->Decide(Get("192.0.2.9"), i).status, 403);
    }
    EXPECT_EQ(engine->Decide(Get("192.0.2.10"), 0).status, 403);
    EXPECT_EQ(engine->Decide(Get("192.0.2.9"), 60'000).status, 403);
    ASSERT_EQ(log.records.size(), 3u);
    EXPECT_EQ(log.records[0].address, "192.0.2.9");
    EXPECT_EQ(log.records[1].address, "192.0.2.10");
    EXPECT_EQ(store.Figures(0).refusedRequests, 102u);
}

TEST_F(EngineTest, BlockPagesAreShortChineseHtml) {
    Verdict v;
    v.status = 429;
    EXPECT_NE(Engine::BlockPage(v).find("访问过于频繁"), std::string::npos);
    v.status = 403;
    EXPECT_NE(Engine::BlockPage(v).find("拒绝访问"), std::string::npos);
    EXPECT_LT(Engine::BlockPage(v).size(), 1024u);
}

TEST_F(EngineTest, HugeAndHostileRequestFieldsAreDecidedWithoutHarm) {
    auto keys = BaseKeys();
    keys["CCSpiders"] = "spider";
    keys["CCHttpReferer"] = "evil";
    keys["CCWhiteList"] = "/static/";
    Load(keys);
    const std::string big(8192, 'a');
    const std::string binary("\0\r\n\xff\x80 spide", 12);
    const std::string path = big + ".php";
    const std::string agent = big + binary;
    const std::string evil = big + "EVIL";
    Request r = Get("192.0.2.1", path);
    r.userAgent = agent;
    r.referer = big;
    r.host = big;
    EXPECT_EQ(engine->Decide(r, 0).rule, Rule::Counted);
    r.referer = evil;
    EXPECT_EQ(engine->Decide(r, 0).rule, Rule::Referer);
}

}  // namespace
