// Crawler signatures in a real Apache: a claimant is exempt only once its address is verified by
// the system's resolver, and the lookups never hold up a request. The server runs in a mount
// namespace of its own, where its own hosts file, resolver configuration and name service switch
// are bound over the machine's: nothing of the machine changes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "defense/CrawlerNames.h"
#include "defense/apache/ApacheTest.h"
#include "support/ApacheServer.h"
#include "support/TempFolder.h"

namespace {

using testing_support::ApacheOptions;
using testing_support::ApacheServer;
using testing_support::CanUseMountNamespaces;
using testing_support::Get;
using testing_support::kBaiduspider;
using testing_support::kExampleBot;
using testing_support::NameServer;
using testing_support::PrivateNames;
using testing_support::TempFolder;
using namespace std::chrono_literals;

// The module in an Apache whose name lookups see only `hosts` and the name server above.
class CrawlerServer {
public:
    CrawlerServer(const std::string& hosts, const std::string& spiders, int processes) : names_(hosts) {
        ::chmod(program_.Path().c_str(), 0755);
        program_.Write("tesvo_cc.ini",
                       "[System]\r\nIsTesvoCom=1\r\n[CCFireWall]\r\nCCWholeTypeFlag=1\r\nCCServerPower=2\r\n"
                       "CCMaxIpHits=1000\r\nCCRefuseSeconds=60\r\nCCSpiders=" +
                           spiders + "\r\n");
        ::chmod(program_.File("tesvo_cc.ini").c_str(), 0644);
        ApacheOptions options;
        options.processes = processes;
        options.modules.push_back(std::string("tesvo_cc_module ") + TESVO_MODULE_FILE);
        options.extraConfig = "TesvoCCConfigFile " + program_.File("tesvo_cc.ini") + "\nTesvoCCLogFolder " +
                              program_.File("log") + "\nTesvoCCFiguresFile " + program_.File("figures") +
                              "\nLogLevel warn tesvo_cc:debug\n";
        options.launcher = names_.Launcher();
        server_ = std::make_unique<ApacheServer>(options);
        for (const char* page : {"a.html", "b.html"}) {
            server_->Publish(page, 10);
        }
    }

    ApacheServer& Server() { return *server_; }
    int Port() const { return server_->Port(); }

    std::vector<int> Statuses(int count, const std::string& source, const std::string& agent,
                              const std::string& path = "/a.html") const {
        std::vector<int> statuses;
        for (int i = 0; i < count; ++i) {
            statuses.push_back(Get(Port(), path, source, agent).status);
        }
        return statuses;
    }

private:
    TempFolder program_{"crawler"};
    PrivateNames names_;
    std::unique_ptr<ApacheServer> server_;
};

class CrawlerVerification : public testing_support::ApacheTest {
protected:
    void SetUp() override {
        ApacheTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (!CanUseMountNamespaces()) {
            GTEST_SKIP() << "the server needs a mount namespace of its own for its hosts file: "
                            "`unshare --mount` is not allowed here (needs root)";
        }
    }
};

std::vector<int> Statuses(std::initializer_list<int> statuses) {
    return statuses;
}

TEST_F(CrawlerVerification, OnlyAnAddressNamedInTheCrawlersDomainsBothWaysIsExempt) {
    CrawlerServer defense(
        "127.0.0.66 crawl-66.baidu.com\n"
        "127.0.0.67 crawl.baidu.com.evil.example\n"
        "127.0.0.68 fakebaidu.com\n"
        "127.0.0.69 bot-69.example.net\n",
        "baidu,examplebot@example.net", 2);
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();

    struct Case {
        const char* what;
        const char* source;
        const char* agent;
        const char* path;
        std::string verdict;          // the error log's line once the lookup has ended
        std::vector<int> thereafter;  // the answers once the verdict exists
    };
    const Case cases[] = {
        {"Baidu's crawler", "127.0.0.66", kBaiduspider, "/a.html",
         "TCC0220: crawler 127.0.0.66 verified as crawl-66.baidu.com", std::vector<int>(10, 200)},
        {"a look-alike name", "127.0.0.67", kBaiduspider, "/a.html",
         "TCC0222: crawler claim of 127.0.0.67 not verified: its name crawl.baidu.com.evil.example is "
         "outside",
         Statuses({200, 429, 429})},
        {"a name that merely contains the domain", "127.0.0.68", kBaiduspider, "/a.html",
         "TCC0222: crawler claim of 127.0.0.68 not verified: its name fakebaidu.com", Statuses({200, 429})},
        {"a crawler of the administrator's own domain", "127.0.0.69", kExampleBot, "/a.html",
         "TCC0220: crawler 127.0.0.69 verified as bot-69.example.net", std::vector<int>(10, 200)},
        {"an address without a name", "127.0.0.70", kBaiduspider, "/a.html",
         "TCC0221: crawler claim of 127.0.0.70 not verified: the address has no name", Statuses({200, 429})},
        {"Baidu's address claiming another crawler", "127.0.0.66", kExampleBot, "/b.html",
         "TCC0222: crawler claim of 127.0.0.66 not verified: its name crawl-66.baidu.com is outside",
         Statuses({200, 429})},
    };
    for (const Case& c : cases) {
        // Until the verdict exists the claimant is counted like any client.
        EXPECT_EQ(Get(defense.Port(), c.path, c.source, c.agent).status, 200) << c.what;
        ASSERT_TRUE(defense.Server().WaitForErrorLog(c.verdict, 1)) << c.what << "\n"
                                                                    << defense.Server().ErrorLog();
        EXPECT_EQ(defense.Statuses(static_cast<int>(c.thereafter.size()), c.source, c.agent, c.path),
                  c.thereafter)
            << c.what;
    }
    EXPECT_EQ(defense.Server().CountInErrorLog("TCC0220: crawler 127.0.0.66"), 1u)
        << "one lookup per address, whichever process served it";
    // A verified crawler is worth the administrator's eye; refused claims, which a flood makes
    // many, only when asked for.
    const std::string log = defense.Server().ErrorLog();
    const auto lineOf = [&log](const std::string& text) {
        const auto at = log.find(text);
        const auto start = log.rfind('\n', at);
        return at == std::string::npos ? std::string()
                                       : log.substr(start + 1, log.find('\n', at) - start - 1);
    };
    EXPECT_NE(lineOf("TCC0220: crawler 127.0.0.66").find("[tesvo_cc:info]"), std::string::npos);
    EXPECT_NE(lineOf("TCC0222: crawler claim of 127.0.0.67").find("[tesvo_cc:debug]"), std::string::npos);
}

// A UDP socket on the name server's address that takes queries and never answers them.
class SilentNameServer {
public:
    SilentNameServer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        ::inet_pton(AF_INET, NameServer().c_str(), &address.sin_addr);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~SilentNameServer() { ::close(fd_); }
    bool Bound() const { return bound_; }
    /// Queries received so far (waits up to `limit` for the first).
    int Queries(std::chrono::milliseconds limit) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(limit.count())) > 0) {
            char buffer[512];
            while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                ++queries_;
            }
        }
        return queries_;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    int queries_ = 0;
};

TEST_F(CrawlerVerification, LookupsTheResolverNeverAnswersHoldUpNoRequest) {
    SilentNameServer nameServer;
    if (!nameServer.Bound()) {
        GTEST_SKIP() << "cannot listen on " << NameServer() << ":53";
    }
    CrawlerServer defense("", "baidu", 1);
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();

    // Ten claimants whose addresses have no name here: the reverse lookups go to the silent
    // name server, more of them than the verifier lets hang at once.
    std::chrono::steady_clock::duration slowest{};
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 10; ++i) {
            const std::string source = "127.0.0." + std::to_string(80 + i);
            const auto before = std::chrono::steady_clock::now();
            EXPECT_EQ(Get(defense.Port(), "/a.html", source, kBaiduspider).status, 200) << source;
            slowest = std::max(slowest, std::chrono::steady_clock::now() - before);
        }
    }
    EXPECT_GE(nameServer.Queries(2s), 1) << "the lookups reached the name server";
    // The resolver waits seconds for an answer that never comes; a request takes milliseconds.
    EXPECT_LT(slowest, 2s) << "a request waited on a lookup";

    // Given up after the verifier's time: not verified, so counted and refused at the limit.
    ASSERT_TRUE(defense.Server().WaitForErrorLog(
        "TCC0224: crawler claim of 127.0.0.80 not verified: the resolver gave no answer within 5000 ms", 1,
        15s))
        << defense.Server().ErrorLog();
    EXPECT_EQ(defense.Statuses(3, "127.0.0.80", kBaiduspider, "/b.html"), Statuses({200, 200, 429}));
    EXPECT_TRUE(defense.Server().WaitForErrorLog("TCC0225: all 8 crawler lookup slots", 1, 5s))
        << defense.Server().ErrorLog();
    EXPECT_EQ(Get(defense.Port(), "/b.html", "127.0.0.99").status, 200) << "the server serves on";
}

}  // namespace
