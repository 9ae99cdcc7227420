// Which names count as a crawler's, and what a CCSpiders entry verifies against.
#include "defense/CrawlerDomains.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "defense/Settings.h"

namespace {

using namespace defense;

TEST(CrawlerDomains, ANameIsInTheDomainOnlyAsTheDomainOrBelowIt) {
    struct Case {
        const char* name;
        bool in;
    };
    const Case cases[] = {
        {"baidu.com", true},
        {"crawl-66.baidu.com", true},
        {"baiduspider-116-179-32-160.crawl.baidu.com", true},
        {"Crawl.BAIDU.Com", true},
        {"crawl.baidu.com.", true},
        {"baidu.com.", true},
        {"crawl.baidu.com.evil.example", false},
        {"fakebaidu.com", false},
        {"crawl.fakebaidu.com", false},
        {"baidu.com.cn", false},
        {"baidu.co", false},
        {"aidu.com", false},
        {"crawl.baidu.com..", false},
        {"crawl-baidu.com", false},
        {"", false},
        {".", false},
        {"com", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NameInDomain(c.name, "baidu.com"), c.in) << c.name;
    }
    const CrawlerDomains google = MakeCrawlerDomains({"googlebot.com", "google.com"});
    EXPECT_TRUE(NameInDomains("crawl-66-249-66-1.googlebot.com", google));
    EXPECT_TRUE(NameInDomains("rate-limited-proxy-66-249-90-77.google.com", google));
    EXPECT_FALSE(NameInDomains("x.googleusercontent.com", google));
    EXPECT_FALSE(NameInDomains("crawl.baidu.com", google));
}

TEST(CrawlerDomains, DomainsAreCheckedAndNormalised) {
    const std::map<std::string, std::string> good = {
        {"example.com", "example.com"},         {" Example.NET. ", "example.net"},
        {"crawl.yahoo.net", "crawl.yahoo.net"}, {"360.cn", "360.cn"},
        {"a-b.example", "a-b.example"},
    };
    for (const auto& [text, domain] : good) {
        EXPECT_EQ(ParseDomain(text), domain) << text;
    }
    const std::string label63(63, 'a');
    const std::string tooLong = label63 + "." + label63 + "." + label63 + "." + label63 + ".com";  // 259
    EXPECT_EQ(ParseDomain(label63 + ".com"), label63 + ".com");
    for (const std::string& text : std::vector<std::string>{
             "", ".", "com", "example..com", ".example.com", "*.example.com", "exa mple.com", "example.com/x",
             "ex@mple.com", "192.0.2.1", "例子.com", std::string(64, 'a') + ".com", tooLong}) {
        EXPECT_EQ(ParseDomain(text), std::nullopt) << text;
    }
}

TEST(CrawlerDomains, TheKeyNamesTheSetWhateverItsOrder) {
    const auto a = MakeCrawlerDomains({"b.example", "a.example"});
    const auto b = MakeCrawlerDomains({"a.example", "b.example", "a.example"});
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.names, b.names);
    EXPECT_NE(a.key, MakeCrawlerDomains({"a.example"}).key);
    EXPECT_NE(a.key, 0u);
    EXPECT_EQ(MakeCrawlerDomains({}).key, 0u);
}

// A CCSpiders entry as the settings compile it: its parts, domains and what the error log says.
struct SpiderCase {
    const char* entry;
    std::vector<std::string> parts;    // empty: the entry is dropped
    std::vector<std::string> domains;  // sorted
    const char* note;                  // a tag the notes must hold, or ""
};

TEST(CrawlerDomains, SpiderEntriesTakeTheirOwnDomainsOrTheBuiltInOnes) {
    const SpiderCase cases[] = {
        {"baidu", {"baidu"}, {"baidu.com", "baidu.jp"}, ""},
        {"Baidu+Spider", {"baidu", "spider"}, {"baidu.com", "baidu.jp"}, ""},
        {"Googlebot", {"googlebot"}, {"google.com", "googlebot.com"}, ""},
        {"bingbot", {"bingbot"}, {"search.msn.com"}, ""},
        {"YisouSpider", {"yisouspider"}, {"sm.cn"}, ""},
        {"Yahoo! Slurp", {"yahoo! slurp"}, {"crawl.yahoo.net"}, ""},
        {"Sogou web spider", {"sogou web spider"}, {"sogou.com"}, ""},
        {"360Spider", {"360spider"}, {"360.cn", "haosou.com", "qihoo.com", "so.com"}, ""},
        {"YandexBot", {"yandexbot"}, {"yandex.com", "yandex.net", "yandex.ru"}, ""},
        {"Bytespider", {"bytespider"}, {"bytedance.com"}, ""},
        {"Applebot", {"applebot"}, {"applebot.apple.com"}, ""},
        {"Yeti", {"yeti"}, {"naver.com"}, ""},
        {"coccocbot-web", {"coccocbot-web"}, {"coccoc.com"}, ""},
        {"msnbot+adidxbot", {"msnbot", "adidxbot"}, {"search.msn.com"}, ""},
        {"baidu+googlebot",
         {"baidu", "googlebot"},
         {"baidu.com", "baidu.jp", "google.com", "googlebot.com"},
         ""},
        {"spider", {"spider"}, {}, "TCC0210"},
        {"goodbot", {"goodbot"}, {}, "TCC0210"},
        {"ExampleBot@example.com|Example.NET.", {"examplebot"}, {"example.com", "example.net"}, ""},
        {"baidu+spider@crawl.example", {"baidu", "spider"}, {"crawl.example"}, ""},
        {"mail@host+bot@example.com", {"mail@host", "bot"}, {"example.com"}, ""},
        {"bot@", {}, {}, "TCC0212"},
        {"bot@com", {}, {}, "TCC0212"},
        {"bot@example.com|", {}, {}, "TCC0212"},
        {"bot@example.com||example.net", {}, {}, "TCC0212"},
        {"bot@exa mple.com", {}, {}, "TCC0212"},
    };
    for (const SpiderCase& c : cases) {
        const auto loaded = CompileSettings([&c](std::string_view, std::string_view key) {
            return key == "CCSpiders" ? std::string(c.entry) : std::string();
        });
        const auto& spiders = loaded.settings.spiders;
        if (c.parts.empty()) {
            EXPECT_TRUE(spiders.empty()) << c.entry;
        } else {
            ASSERT_EQ(spiders.size(), 1u) << c.entry;
            EXPECT_EQ(spiders[0].parts, c.parts) << c.entry;
            EXPECT_EQ(spiders[0].domains.names, c.domains) << c.entry;
            EXPECT_EQ(spiders[0].domains.key != 0, !c.domains.empty()) << c.entry;
        }
        std::string notes;
        for (const std::string& note : loaded.notes) {
            notes += note + "\n";
        }
        if (*c.note != '\0') {
            EXPECT_NE(notes.find(c.note), std::string::npos) << c.entry << "\n" << notes;
            EXPECT_NE(notes.find(c.entry), std::string::npos) << "the note names the entry\n" << notes;
        } else {
            EXPECT_EQ(notes.find("CCSpiders"), std::string::npos) << c.entry << "\n" << notes;
        }
    }
}

TEST(CrawlerDomains, EntriesWithoutDomainsAreNotedOnceEach) {
    std::string many;
    for (int i = 0; i < 14; ++i) {
        many += "bot" + std::to_string(i) + ",";
    }
    const auto loaded = CompileSettings([&many](std::string_view, std::string_view key) {
        return key == "CCSpiders" ? many + "baidu" : std::string();
    });
    std::size_t named = 0;
    std::size_t counted = 0;
    for (const std::string& note : loaded.notes) {
        named += note.starts_with("TCC0210") ? 1 : 0;
        counted += note.starts_with("TCC0211: 4 more") ? 1 : 0;
        for (const char c : note.starts_with("TCC02") ? note : std::string()) {
            EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "ASCII: " << note;
        }
    }
    EXPECT_EQ(named, 10u);
    EXPECT_EQ(counted, 1u);
    EXPECT_EQ(loaded.settings.spiders.size(), 15u) << "kept: they still match, they just never exempt";
}

TEST(CrawlerDomains, AClaimantIsVerifiedOnlyWhenItsNameLeadsBackToIt) {
    const CrawlerDomains baidu = MakeCrawlerDomains({"baidu.com", "baidu.jp"});
    const ClientAddress v4 = ParseAddress("220.181.108.75").value();
    const ClientAddress other = ParseAddress("220.181.108.76").value();
    const ClientAddress v6 = ParseAddress("2001:db8::75").value();
    const ClientAddress v6Neighbour = ParseAddress("2001:db8::76").value();
    struct Case {
        const char* what;
        ClientAddress address;
        const char* name;
        std::vector<ClientAddress> forward;
        CrawlerCheck check;
    };
    const Case cases[] = {
        {"both ways", v4, "baiduspider-220-181-108-75.crawl.baidu.com", {other, v4}, CrawlerCheck::Verified},
        {"no name", v4, "", {v4}, CrawlerCheck::NoName},
        {"look-alike name", v4, "crawl.baidu.com.evil.example", {v4}, CrawlerCheck::OutsideDomains},
        {"name leads elsewhere", v4, "crawl.baidu.com", {other}, CrawlerCheck::NotConfirmed},
        {"name leads nowhere", v4, "crawl.baidu.com", {}, CrawlerCheck::NotConfirmed},
        {"IPv6 whole address", v6, "crawl.baidu.jp", {v6}, CrawlerCheck::Verified},
        {"IPv6 neighbour is not it", v6, "crawl.baidu.jp", {v6Neighbour}, CrawlerCheck::NotConfirmed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckCrawler(c.address, baidu, c.name, c.forward), c.check) << c.what;
    }
}

}  // namespace
