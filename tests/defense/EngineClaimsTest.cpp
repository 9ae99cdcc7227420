// What a client can claim (a site by its Host header, a white path, a crawler's user agent, a
// spelling of a path) and what it must never get for it.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "defense/Engine.h"
#include "defense/LocalStore.h"

namespace {

using namespace defense;

class EngineClaims : public ::testing::Test {
protected:
    LocalStore store;
    std::unique_ptr<Engine> engine;

    void Load(std::map<std::string, std::string> keys) {
        keys.emplace("IsTesvoCom", "1");
        keys.emplace("CCServerPower", "3");
        keys.emplace("CCMaxIpHits", "100");
        keys.emplace("CCRefuseSeconds", "60");
        keys.emplace("CCFileType", ".php");
        const auto loaded = CompileSettings([&keys](std::string_view, std::string_view key) {
            const auto it = keys.find(std::string(key));
            return it == keys.end() ? std::string() : it->second;
        });
        engine = std::make_unique<Engine>(loaded.settings, store, nullptr);
    }

    Verdict Hit(std::string_view path, std::string_view host = "www.example.com",
                std::string_view userAgent = "Mozilla/5.0", Millis now = 0) {
        Request r;
        r.clientAddress = "192.0.2.7";
        r.host = host;
        r.siteNames = site_;
        r.path = path;
        r.userAgent = userAgent;
        const Verdict v = engine->Decide(r, now);
        engine->Finish(v);
        return v;
    }

    void LockTheClient() {
        for (int i = 0; i < 4; ++i) {
            Hit("/lock.php");
        }
        ASSERT_EQ(Hit("/lock.php").rule, Rule::Locked);
    }

    // The site the server chose by its configuration (its ServerName), whatever Host said.
    std::vector<std::string_view> site_{"www.example.com"};
};

TEST_F(EngineClaims, NamingAWhiteHostInTheHostHeaderIsCountedLikeAnyRequest) {
    Load({{"CCWhiteList", "localhost"}});
    std::vector<Rule> rules;
    for (int i = 0; i < 5; ++i) {
        rules.push_back(Hit("/a.php", "localhost").rule);
    }
    EXPECT_EQ(rules,
              (std::vector<Rule>{Rule::Counted, Rule::Counted, Rule::Counted, Rule::PageRate, Rule::Locked}));

    // The site the server itself chose for the request is what a host entry names.
    site_ = {"localhost"};
    EXPECT_EQ(Hit("/b.php", "localhost", "ua", 120'000).rule, Rule::WhiteUrl);
}

TEST_F(EngineClaims, NothingTheClientSendsFreesItFromARunningLock) {
    Load({{"CCWhiteList", "www.example.com,/free/"}, {"CCSpiders", "baidu"}});
    site_ = {"other.example"};  // the white host is not the site until the lock is set
    LockTheClient();
    site_ = {"www.example.com"};
    EXPECT_EQ(Hit("/a.php").rule, Rule::Locked) << "a white host";
    EXPECT_EQ(Hit("/free/a.php").rule, Rule::Locked) << "a white path";
    EXPECT_EQ(Hit("/a.php", "h", "Mozilla/5.0 (compatible; Baiduspider/2.0)").rule, Rule::Locked)
        << "a crawler's user agent";
    // Requests that are not watched still pass (images, style sheets); the lock ends on time.
    EXPECT_EQ(Hit("/logo.png").action, Action::Pass);
    EXPECT_EQ(Hit("/a.php", "h", "ua", 61'000).rule, Rule::WhiteUrl);
}

TEST_F(EngineClaims, TheWhiteAddressListBeatsALock) {
    Load({});
    LockTheClient();
    Load({{"CCWhiteIpList", "192.0.2.7"}});
    EXPECT_EQ(Hit("/lock.php").rule, Rule::WhiteIp);
}

TEST_F(EngineClaims, AWhitePathPrefixEndsAtASegment) {
    Load({{"CCWhiteList", "/static,/api/"}});
    const struct {
        const char* path;
        Rule rule;
    } cases[] = {
        {"/static", Rule::WhiteUrl},    {"/static/x.php", Rule::WhiteUrl}, {"/STATIC/x.php", Rule::WhiteUrl},
        {"/static.php", Rule::Counted}, {"/staticx/a.php", Rule::Counted}, {"/api/v.php", Rule::WhiteUrl},
        {"/api.php", Rule::Counted},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hit(c.path, "h", "ua", 0).rule, c.rule) << c.path;
    }
}

// Every spelling in a row names the same script: together they get one page's budget.
TEST_F(EngineClaims, SpellingsOfOneScriptShareOnePage) {
    const std::vector<std::vector<std::string>> spellings = {
        {"/a.php", "/a.php/x", "/A.PHP/", "/a.php/x/y.html"},
        {"/", "/index.php", "/Index.html", "/default.aspx"},
        {"/news/", "/news/index.php", "/news/index.php/2024/01", "/news/Default.php"},
    };
    for (const auto& group : spellings) {
        Load({{"CCWholeTypeFlag", "1"}});
        Millis now = 0;
        std::vector<Rule> rules;
        for (const std::string& path : group) {
            rules.push_back(Hit(path, "h", "ua", now++).rule);
        }
        EXPECT_EQ(rules.back(), Rule::PageRate) << group.front();
        store.~LocalStore();
        new (&store) LocalStore();
    }
    // Different scripts, and a folder against a page in it, stay apart.
    Load({{"CCWholeTypeFlag", "1"}});
    for (const char* path : {"/a.php", "/b.php", "/news/", "/news/a.php"}) {
        EXPECT_EQ(Hit(path).rule, Rule::Counted) << path;
    }
    // Only a name that is "index" or "default" up to its first dot is the folder's index page:
    // with the folder's whole budget spent, these are still pages of their own.
    Load({{"CCWholeTypeFlag", "1"}});
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Hit("/").rule, Rule::Counted);
    }
    for (const char* path :
         {"/indexes.php", "/index", "/default", "/xindex.php", "/defaul.t", "/index_.php"}) {
        EXPECT_EQ(Hit(path).rule, Rule::Counted) << path;
    }
}

}  // namespace
