// Crawler signatures under nginx: a claimant is exempt only once the system's resolver has named
// its address within the crawler's domains both ways; the lookups run on each worker's own threads.
// nginx runs in a mount namespace of its own with its own name files (CrawlerNames.h).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "defense/CrawlerNames.h"
#include "defense/nginx/NginxTest.h"
#include "support/ApacheServer.h"
#include "support/NginxServer.h"
#include "support/TempFolder.h"

namespace {

using namespace testing_support;

class NginxCrawlers : public NginxTest {
protected:
    void SetUp() override {
        NginxTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (!CanUseMountNamespaces()) {
            GTEST_SKIP() << "nginx needs a mount namespace of its own for its hosts file: "
                            "`unshare --mount` is not allowed here (needs root)";
        }
    }
};

std::vector<int> Statuses(int port, int count, const std::string& source, const std::string& agent) {
    std::vector<int> statuses;
    for (int i = 0; i < count; ++i) {
        statuses.push_back(Get(port, "/a.html", source, agent).status);
    }
    return statuses;
}

TEST_F(NginxCrawlers, OnlyAnAddressTheResolverNamesInTheCrawlersDomainsIsExempt) {
    const PrivateNames names(
        "127.0.0.66 crawl-66.baidu.com\n"
        "127.0.0.67 crawl.baidu.com.evil.example\n");
    TempFolder program("crawler");
    ::chmod(program.Path().c_str(), 0755);
    program.Write("tesvo_cc.ini",
                  "[System]\r\nIsTesvoCom=1\r\n[CCFireWall]\r\nCCWholeTypeFlag=1\r\nCCServerPower=2\r\n"
                  "CCMaxIpHits=1000\r\nCCRefuseSeconds=60\r\nCCSpiders=baidu\r\n");
    ::chmod(program.File("tesvo_cc.ini").c_str(), 0644);
    NginxOptions options;
    options.main = "load_module " + std::string(TESVO_NGINX_MODULE_FILE) + ";\n";
    options.http = "    tesvo_cc_config_file " + program.File("tesvo_cc.ini") +
                   ";\n    tesvo_cc_log_folder " + program.File("log") + ";\n    tesvo_cc_figures_file " +
                   program.File("figures") + ";\n";
    options.launcher = names.Launcher();
    const NginxServer server(options);
    ASSERT_TRUE(server.Running()) << server.ErrorLog();
    server.Publish("a.html", 10);

    // The look-alike claims first; until a verdict exists every claimant is counted like any client.
    EXPECT_EQ(Get(server.Port(), "/a.html", "127.0.0.67", kBaiduspider).status, 200);
    // A request never waits for the lookup queue: one that finds it busy asks nothing, and the
    // claimant's next request asks again. Each claim before the verdict is counted.
    const std::string verified = "TCC0619: 127.0.0.66 is a verified crawler (crawl-66.baidu.com)";
    int claims = 0;
    do {
        EXPECT_EQ(Get(server.Port(), "/a.html", "127.0.0.66", kBaiduspider).status, 200);
        ++claims;
    } while (claims < 2 && !server.WaitForErrorLog(verified, 1, std::chrono::seconds(5)));
    ASSERT_TRUE(server.WaitForErrorLog(verified, 1)) << server.ErrorLog();
    EXPECT_EQ(Statuses(server.Port(), 10, "127.0.0.66", kBaiduspider), std::vector<int>(10, 200))
        << "a verified crawler is never counted";
    EXPECT_EQ(Statuses(server.Port(), 3, "127.0.0.67", kBaiduspider), std::vector<int>({200, 429, 429}))
        << "a name outside the crawler's domains earns nothing";
    // Its claims before the verdict were counted, against a budget of 2.
    std::vector<int> expected(3, 429);
    std::fill_n(expected.begin(), 2 - claims, 200);
    EXPECT_EQ(Statuses(server.Port(), 3, "127.0.0.66", "User-Agent: curl/8\r\n"), expected)
        << "the verified address without the claim is any client";
    EXPECT_EQ(server.CountInErrorLog("TCC0619"), 1u) << server.ErrorLog();
}

}  // namespace
