// A farm of real Apache servers on loopback, each with the module and its own program folder,
// sharing one real redis-server: shared counts, locks on every server, Redis gone and back, a hung
// peer, and the directives.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "defense/FarmSupport.h"
#include "defense/apache/ApacheTest.h"
#include "platform/posix/LockedClients.h"
#include "support/ApacheServer.h"
#include "support/ChildProcess.h"
#include "support/RedisServer.h"
#include "support/TempFolder.h"

namespace {

using testing_support::Admitted;
using testing_support::ApacheOptions;
using testing_support::ApacheServer;
using testing_support::FarmMetricLines;
using testing_support::Get;
using testing_support::TempFolder;
using testing_support::WaitFor;
using namespace std::chrono_literals;

constexpr int kAllowed = 6;  // requests per page within 10 s

// One server of the farm: its own program folder (settings, log, figures) and its own Apache.
class FarmServer {
public:
    explicit FarmServer(const std::string& store) {
        ::chmod(program_.Path().c_str(), 0755);
        program_.Write("tesvo_cc.ini",
                       "[System]\r\nIsTesvoCom=1\r\n[CCFireWall]\r\nCCWholeTypeFlag=1\r\nCCServerPower=" +
                           std::to_string(kAllowed) + "\r\nCCMaxIpHits=1000\r\nCCRefuseSeconds=60\r\n");
        ::chmod(program_.File("tesvo_cc.ini").c_str(), 0644);
        ApacheOptions options;
        options.processes = 2;  // the farm's counts are shared between processes as well
        options.modules.push_back(std::string("tesvo_cc_module ") + TESVO_MODULE_FILE);
        options.extraConfig =
            "\nTesvoCCConfigFile " + program_.File("tesvo_cc.ini") + "\nTesvoCCLogFolder " +
            program_.File("log") + "\nTesvoCCFiguresFile " + program_.File("tesvo_cc.figures") +
            "\nTesvoCCStore " + store +
            "\n<Location \"/tesvo-metrics\">\n    SetHandler tesvo-cc-metrics\n    Require all granted\n"
            "</Location>\n";
        server_ = std::make_unique<ApacheServer>(options);
        server_->Publish("a.html", 10);
    }

    ApacheServer& Server() { return *server_; }
    int Port() const { return server_->Port(); }
    const std::string& Program() const { return program_.Path(); }
    std::map<std::string, std::string> Figures() const { return FiguresIn(program_); }
    std::string FarmMetrics() const { return FarmMetricLines(Port()); }

private:
    TempFolder program_{"farm"};
    std::unique_ptr<ApacheServer> server_;
};

class FarmApache : public testing_support::ApacheTest {
protected:
    void SetUp() override {
        ApacheTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (!testing_support::RedisServer::Installed()) {
            GTEST_SKIP() << "redis-server is not installed";
        }
        redis_ = std::make_unique<testing_support::RedisServer>();
        ASSERT_TRUE(redis_->Running());
    }

    void StartServers(const std::string& store, int count = 2) {
        for (int i = 0; i < count; ++i) {
            servers_.push_back(std::make_unique<FarmServer>(store));
            ASSERT_TRUE(servers_.back()->Server().Running()) << servers_.back()->Server().ErrorLog();
        }
    }

    /// Until every server's figures say it reaches Redis: its workers have their links by then.
    bool WaitUntilConnected() {
        return WaitFor([&] {
            bool all = true;
            for (const auto& server : servers_) {
                Get(server->Port(), "/a.html", "127.0.9.9");
                all = all && server->Figures()["FarmConnected"] == "1";
            }
            return all;
        });
    }

    /// A client sending to the servers in turn: the statuses until its first refusal (at most 60).
    std::vector<int> InTurn(const std::string& client) {
        std::vector<int> statuses;
        for (std::size_t n = 0; n < 60; ++n) {
            statuses.push_back(Get(servers_[n % servers_.size()]->Port(), "/a.html", client).status);
            if (statuses.back() != 200) {
                break;
            }
        }
        return statuses;
    }

    bool RefusedEverywhere(const std::string& client) {
        for (const auto& server : servers_) {
            if (Get(server->Port(), "/a.html", client).status != 429) {
                return false;
            }
        }
        return true;
    }

    std::unique_ptr<testing_support::RedisServer> redis_;
    std::vector<std::unique_ptr<FarmServer>> servers_;
};

TEST_F(FarmApache, ClientInTurnOverTheServersIsLockedAtTheFarmsCountOnEveryServer) {
    StartServers(redis_->Url());
    ASSERT_TRUE(WaitUntilConnected());
    for (const auto& server : servers_) {
        EXPECT_EQ(
            server->Server().CountInErrorLog("TCC0400: counting with the farm's Redis at " + redis_->Url()),
            1U);
    }
    // Each server alone would let 2 x 6 through; the farm lets in its count, plus at most one per
    // server: the request that crossed it, or one a server decided alone when Redis missed the
    // near bound of 2 ms, as it may on a loaded machine.
    const std::vector<int> statuses = InTurn("127.0.0.50");
    EXPECT_EQ(statuses.back(), 429);
    EXPECT_GE(Admitted(statuses), static_cast<std::size_t>(kAllowed));
    EXPECT_LE(Admitted(statuses), static_cast<std::size_t>(kAllowed + 2));
    EXPECT_TRUE(WaitFor([&] { return RefusedEverywhere("127.0.0.50"); }));
    EXPECT_NE(redis_->Command({"KEYS", "tesvo_cc:*"}), "") << "the farm's keys";
    // Another client is untouched.
    EXPECT_EQ(Get(servers_[1]->Port(), "/a.html", "127.0.0.51").status, 200);

    EXPECT_TRUE(WaitFor([&] {
        auto figures = servers_[0]->Figures();
        return figures["FarmConnected"] == "1" && figures["FarmSentCalls"] != "0";
    })) << servers_[0]->Figures()["FarmConnected"];
    const auto figures = servers_[0]->Figures();
    EXPECT_TRUE(figures.contains("FarmDroppedCalls"));  // none unless a near call misses its 2 ms
    EXPECT_EQ(figures.at("FarmFailOpenSeconds"), "0");
    EXPECT_TRUE(figures.contains("FarmBatchMicros"));
}

TEST_F(FarmApache, AnUnbanOnOneServerLetsTheClientInOnEveryServer) {
    StartServers(redis_->Url());
    ASSERT_TRUE(WaitUntilConnected());
    std::vector<int> statuses;
    for (int i = 0; i <= kAllowed; ++i) {
        statuses.push_back(Get(servers_[0]->Port(), "/a.html", "127.0.5.1").status);
    }
    ASSERT_EQ(statuses.back(), 429);
    ASSERT_TRUE(WaitFor([&] { return RefusedEverywhere("127.0.5.1"); }));

    // The administrator unbans it on the server that locked it (the console there), once that
    // server's list of locked clients (written each second) shows it.
    std::string failure;
    ASSERT_TRUE(WaitFor([&] {
        const auto unbanned = platform::posix::UnbanClient(servers_[0]->Program(), "127.0.5.1",
                                                           [] { std::this_thread::sleep_for(100ms); });
        failure = unbanned.ok() ? "" : unbanned.failure().description;
        return unbanned.ok();
    })) << failure;
    EXPECT_TRUE(WaitFor([&] { return Get(servers_[1]->Port(), "/a.html", "127.0.5.1").status == 200; }))
        << "let in on the other server too";
    EXPECT_EQ(Get(servers_[0]->Port(), "/a.html", "127.0.5.1").status, 200);
}

TEST_F(FarmApache, RedisStoppedMidFloodEachServerHoldsItsOwnLimitThenSharesAgain) {
    StartServers(redis_->Url());
    ASSERT_TRUE(WaitUntilConnected());
    // A flood from several clients over both servers while Redis dies.
    std::vector<int> statuses;
    for (int i = 0; i < 40; ++i) {
        if (i == 10) {
            redis_->Stop();
        }
        const std::string client = "127.0.1." + std::to_string(1 + i % 4);
        statuses.push_back(Get(servers_[static_cast<std::size_t>(i) % 2]->Port(), "/a.html", client).status);
    }
    for (const int status : statuses) {
        EXPECT_TRUE(status == 200 || status == 429) << status << ": never an error because of Redis";
    }
    for (const auto& server : servers_) {
        EXPECT_TRUE(server->Server().WaitForErrorLog(
            "TCC0401: the farm's Redis at " + redis_->Url() + "/0 is out of reach", 1, 10s))
            << server->Server().ErrorLog();
        // Its own limit holds meanwhile.
        const std::vector<int> alone = [&] {
            std::vector<int> s;
            for (int i = 0; i < kAllowed + 2; ++i) {
                s.push_back(
                    Get(server->Port(), "/a.html", "127.0.2.1" + std::to_string(server->Port() % 10)).status);
            }
            return s;
        }();
        EXPECT_EQ(Admitted(alone), static_cast<std::size_t>(kAllowed));
        EXPECT_EQ(alone.back(), 429);
    }
    EXPECT_TRUE(WaitFor([&] { return servers_[0]->Figures()["FarmConnected"] == "0"; }));
    EXPECT_NE(servers_[0]->FarmMetrics().find("tesvocc_farm_connected 0\n"), std::string::npos)
        << servers_[0]->FarmMetrics();

    ASSERT_TRUE(redis_->Start());
    for (const auto& server : servers_) {
        EXPECT_TRUE(server->Server().WaitForErrorLog(
            "TCC0402: the farm's Redis at " + redis_->Url() + "/0 is back", 1, 10s))
            << server->Server().ErrorLog();
    }
    // Within seconds the counts are shared again.
    int client = 0;
    std::vector<int> shared;
    EXPECT_TRUE(WaitFor(
        [&] {
            shared = InTurn("127.0.3." + std::to_string(++client));
            return Admitted(shared) <= static_cast<std::size_t>(kAllowed + 1);
        },
        10s))
        << Admitted(shared);
    const auto figures = servers_[0]->Figures();
    EXPECT_NE(figures.at("FarmDroppedCalls"), "0");
    const std::string metrics = servers_[0]->FarmMetrics();
    EXPECT_NE(metrics.find("tesvocc_farm_connected 1\n"), std::string::npos) << metrics;
    EXPECT_EQ(metrics.find("tesvocc_farm_dropped_calls_total 0\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("tesvocc_farm_calls_total "), std::string::npos) << metrics;
}

TEST_F(FarmApache, AHungRedisNeverHoldsARequestAndEachServerCountsAlone) {
    testing_support::StalledPeer peer;
    ASSERT_GT(peer.Port(), 0);
    StartServers(peer.Url(), 1);
    FarmServer& server = *servers_[0];
    std::vector<int> statuses;
    for (int i = 0; i < kAllowed + 2; ++i) {
        statuses.push_back(Get(server.Port(), "/a.html", "127.0.4.1").status);
    }
    std::vector<int> expected(kAllowed, 200);
    expected.insert(expected.end(), {429, 429});
    EXPECT_EQ(statuses, expected);
    EXPECT_TRUE(server.Server().WaitForErrorLog("TCC0401: the farm's Redis at " + peer.Url(), 1, 10s))
        << server.Server().ErrorLog();
    EXPECT_GT(peer.Accepted(), 0);
}

// The directives are checked when the configuration is read: the server does not start with a
// store it cannot use, and says why.
// The server it checks with is started as the other suites start theirs (the sanitizers' runtimes
// first in the sanitizer build).
class FarmDirectives : public testing_support::ApacheTest {};

TEST_F(FarmDirectives, AWrongStoreOrAPasswordFileOthersMayReadIsRefusedClearly) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root (the password file is root's)";
    }
    TempFolder folder("farmconf");
    folder.Write("open-password", "farm-secret\n");
    ::chmod(folder.File("open-password").c_str(), 0644);
    folder.Write("root-password", "farm-secret\n");
    ::chmod(folder.File("root-password").c_str(), 0600);
    struct Case {
        std::string lines;
        bool starts;
        std::string says;
    };
    const Case cases[] = {
        {"TesvoCCStore table", true, ""},
        {"TesvoCCStore redis://127.0.0.1:6379/2\nTesvoCCStorePasswordFile " + folder.File("root-password"),
         true, ""},
        {"TesvoCCStore redis://127.0.0.1", false, "TCC0404: TesvoCCStore takes table or"},
        {"TesvoCCStore redis://u:farm-secret@127.0.0.1:6379", false, "TCC0404"},
        {"TesvoCCStorePasswordFile " + folder.File("open-password"), false,
         "TCC0405: the farm's password file " + folder.File("open-password") +
             " must be a plain file of root"},
    };
    for (const Case& c : cases) {
        folder.Write("httpd.conf", "ServerRoot /etc/apache2\nLoadModule mpm_event_module " +
                                       std::string(ApacheServer::kModules) +
                                       "mod_mpm_event.so\nLoadModule tesvo_cc_module " + TESVO_MODULE_FILE +
                                       "\nListen 127.0.0.1:1\nPidFile " + folder.File("pid") + "\nErrorLog " +
                                       folder.File("error.log") + "\n" + c.lines + "\n");
        testing_support::ChildProcess check({ApacheServer::kBinary, "-t", "-f", folder.File("httpd.conf")});
        EXPECT_EQ(check.Wait(10'000) == 0, c.starts) << c.lines << "\n" << check.Output();
        EXPECT_NE(check.Output().find(c.says), std::string::npos) << check.Output();
        EXPECT_EQ(check.Output().find("farm-secret"), std::string::npos) << "the password is never shown";
    }
}

}  // namespace
