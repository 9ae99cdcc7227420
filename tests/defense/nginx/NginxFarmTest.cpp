// A farm of one real Apache and one real nginx on loopback, each with the module and its own
// program folder, sharing one real redis-server: shared counts and locks across the two servers,
// an unban on nginx, Redis gone and back, and nginx's farm directives.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "defense/FarmSupport.h"
#include "defense/nginx/NginxTest.h"
#include "platform/posix/LockedClients.h"
#include "support/ApacheServer.h"
#include "support/NginxServer.h"
#include "support/RedisServer.h"
#include "support/TempFolder.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

constexpr int kAllowed = 6;  // requests per page within 10 s

// One server of the farm, Apache or nginx: its own program folder (settings, log, figures) and
// the metrics at /tesvo-metrics.
class Member {
public:
    Member(bool nginx, const std::string& store, const std::string& moreNginx = {}) {
        ::chmod(program_.Path().c_str(), 0755);
        program_.Write("tesvo_cc.ini",
                       "[System]\r\nIsTesvoCom=1\r\n[CCFireWall]\r\nCCWholeTypeFlag=1\r\nCCServerPower=" +
                           std::to_string(kAllowed) + "\r\nCCMaxIpHits=1000\r\nCCRefuseSeconds=60\r\n");
        ::chmod(program_.File("tesvo_cc.ini").c_str(), 0644);
        if (nginx) {
            NginxOptions options;
            options.main = "load_module " + std::string(TESVO_NGINX_MODULE_FILE) + ";\n";
            options.http =
                "    tesvo_cc_config_file " + program_.File("tesvo_cc.ini") + ";\n    tesvo_cc_log_folder " +
                program_.File("log") + ";\n    tesvo_cc_figures_file " + program_.File("tesvo_cc.figures") +
                ";\n    tesvo_cc_table_size 5000;\n    tesvo_cc_store " + store + ";\n" + moreNginx;
            options.server = "    location = /tesvo-metrics { tesvo_cc_metrics; }\n";
            nginx_ = std::make_unique<NginxServer>(options);
            nginx_->Publish("a.html", 10);
            return;
        }
#ifdef TESVO_MODULE_FILE
        ApacheOptions options;
        options.processes = 2;
        options.modules.push_back(std::string("tesvo_cc_module ") + TESVO_MODULE_FILE);
        options.extraConfig =
            "\nTesvoCCConfigFile " + program_.File("tesvo_cc.ini") + "\nTesvoCCLogFolder " +
            program_.File("log") + "\nTesvoCCFiguresFile " + program_.File("tesvo_cc.figures") +
            "\nTesvoCCStore " + store +
            "\n<Location \"/tesvo-metrics\">\n    SetHandler tesvo-cc-metrics\n    Require all granted\n"
            "</Location>\n";
        apache_ = std::make_unique<ApacheServer>(options);
        apache_->Publish("a.html", 10);
#endif
    }

    bool Running() const {
        return nginx_ ? nginx_->Running() : apache_ && apache_->Running();
    }
    int Port() const {
        return nginx_ ? nginx_->Port() : apache_->Port();
    }
    NginxServer& Nginx() {
        return *nginx_;
    }
    std::string ErrorLog() const {
        return nginx_ ? nginx_->ErrorLog() : apache_ ? apache_->ErrorLog() : "";
    }
    bool WaitForErrorLog(const std::string& text) const {
        return nginx_ ? nginx_->WaitForErrorLog(text, 1, 10s) : apache_->WaitForErrorLog(text, 1, 10s);
    }
    const std::string& Program() const {
        return program_.Path();
    }
    std::map<std::string, std::string> Figures() const {
        return FiguresIn(program_);
    }
    std::string FarmMetrics() const {
        return FarmMetricLines(Port());
    }

private:
    TempFolder program_{"farm"};
    std::unique_ptr<NginxServer> nginx_;
    std::unique_ptr<ApacheServer> apache_;
};

class NginxFarm : public NginxTest {
protected:
    void SetUp() override {
        NginxTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (!RedisServer::Installed()) {
            GTEST_SKIP() << "redis-server is not installed";
        }
        redis_ = std::make_unique<RedisServer>();
        ASSERT_TRUE(redis_->Running());
    }

    /// An Apache (first) and an nginx (second) sharing the Redis, once both reach it.
    void StartApacheAndNginx() {
#ifndef TESVO_MODULE_FILE
        GTEST_SKIP() << "the Apache module is not built";
#else
        if (!ApacheServer::Installed()) {
            GTEST_SKIP() << "apache2 is not installed";
        }
        for (const bool nginx : {false, true}) {
            servers_.push_back(std::make_unique<Member>(nginx, redis_->Url()));
            ASSERT_TRUE(servers_.back()->Running()) << servers_.back()->ErrorLog();
        }
        ASSERT_TRUE(WaitFor([&] {
            bool all = true;
            for (const auto& server : servers_) {
                Get(server->Port(), "/a.html", "127.0.9.9");
                all = all && server->Figures()["FarmConnected"] == "1";
            }
            return all;
        })) << servers_[1]->ErrorLog();
#endif
    }

    Member& Apache() {
        return *servers_[0];
    }
    Member& Nginx() {
        return *servers_[1];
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
        return std::all_of(servers_.begin(), servers_.end(), [&](const auto& server) {
            return Get(server->Port(), "/a.html", client).status == 429;
        });
    }

    std::unique_ptr<RedisServer> redis_;
    std::vector<std::unique_ptr<Member>> servers_;
};

TEST_F(NginxFarm, ClientInTurnOverApacheAndNginxIsLockedAtTheFarmsCountOnBoth) {
    StartApacheAndNginx();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(Nginx().Nginx().CountInErrorLog("TCC0400: counting with the farm's Redis at " + redis_->Url()),
              1U)
        << Nginx().ErrorLog();
    // Each server alone would let 2 x 6 through; the farm lets in its count, plus at most one per
    // server: the request that crossed it, or one a server decided alone when Redis missed the
    // near bound of 2 ms, as it may on a loaded machine.
    const std::vector<int> statuses = InTurn("127.0.0.50");
    EXPECT_EQ(statuses.back(), 429);
    EXPECT_GE(Admitted(statuses), static_cast<std::size_t>(kAllowed));
    EXPECT_LE(Admitted(statuses), static_cast<std::size_t>(kAllowed + 2));
    EXPECT_TRUE(WaitFor([&] { return RefusedEverywhere("127.0.0.50"); }));
    EXPECT_EQ(Get(Nginx().Port(), "/a.html", "127.0.0.51").status, 200) << "another client is untouched";

    // nginx's figures and metrics show its farm store.
    EXPECT_TRUE(WaitFor([&] {
        auto figures = Nginx().Figures();
        return figures["FarmConnected"] == "1" && figures["FarmSentCalls"] != "0";
    }));
    const auto figures = Nginx().Figures();
    EXPECT_EQ(figures.at("FarmFailOpenSeconds"), "0");
    EXPECT_TRUE(figures.contains("FarmDroppedCalls") && figures.contains("FarmBatchMicros"));
    const std::string metrics = Nginx().FarmMetrics();
    EXPECT_NE(metrics.find("tesvocc_farm_connected 1\n"), std::string::npos) << metrics;
    EXPECT_EQ(metrics.find("tesvocc_farm_calls_total 0\n"), std::string::npos) << metrics;
}

TEST_F(NginxFarm, AnUnbanOnNginxLetsTheClientInOnApacheToo) {
    StartApacheAndNginx();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    // nginx locks it by its own count; the lock reaches Apache through Redis.
    std::vector<int> statuses;
    for (int i = 0; i <= kAllowed; ++i) {
        statuses.push_back(Get(Nginx().Port(), "/a.html", "127.0.5.1").status);
    }
    ASSERT_EQ(statuses.back(), 429);
    ASSERT_TRUE(WaitFor([&] { return RefusedEverywhere("127.0.5.1"); }));

    // The administrator unbans it on nginx, once nginx's list of locked clients shows it.
    std::string failure;
    ASSERT_TRUE(WaitFor([&] {
        const auto unbanned = platform::posix::UnbanClient(Nginx().Program(), "127.0.5.1",
                                                           [] { std::this_thread::sleep_for(100ms); });
        failure = unbanned.ok() ? "" : unbanned.failure().description;
        return unbanned.ok();
    })) << failure;
    EXPECT_TRUE(WaitFor([&] { return Get(Apache().Port(), "/a.html", "127.0.5.1").status == 200; }))
        << "let in on Apache too";
    EXPECT_EQ(Get(Nginx().Port(), "/a.html", "127.0.5.1").status, 200);
}

TEST_F(NginxFarm, RedisStoppedNoServerAnswersAnErrorAndEachHoldsItsOwnLimit) {
    StartApacheAndNginx();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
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
    EXPECT_TRUE(
        Nginx().WaitForErrorLog("TCC0401: the farm's Redis at " + redis_->Url() + "/0 is out of reach"))
        << Nginx().ErrorLog();
    for (const auto& server : servers_) {
        std::vector<int> alone;
        for (int i = 0; i < kAllowed + 2; ++i) {
            alone.push_back(
                Get(server->Port(), "/a.html", "127.0.2." + std::to_string(server->Port() % 200)).status);
        }
        EXPECT_EQ(Admitted(alone), static_cast<std::size_t>(kAllowed)) << server->ErrorLog();
        EXPECT_EQ(alone.back(), 429);
    }
    EXPECT_TRUE(WaitFor([&] { return Nginx().Figures()["FarmConnected"] == "0"; }));
    EXPECT_NE(Nginx().FarmMetrics().find("tesvocc_farm_connected 0\n"), std::string::npos)
        << Nginx().FarmMetrics();

    // Redis back: nginx says so and shares again.
    ASSERT_TRUE(redis_->Start());
    EXPECT_TRUE(Nginx().WaitForErrorLog("TCC0402: the farm's Redis at " + redis_->Url() + "/0 is back"))
        << Nginx().ErrorLog();
    int client = 0;
    std::vector<int> shared;
    EXPECT_TRUE(WaitFor([&] {
        shared = InTurn("127.0.3." + std::to_string(++client));
        return Admitted(shared) <= static_cast<std::size_t>(kAllowed + 1);
    })) << Admitted(shared);
}

// The directives are read by `nginx -t` as at a start: a store or password file the module cannot
// use stops nginx with the reason, and the password is never shown, not even in the error log of
// a server that counts with it.
TEST_F(NginxFarm, AWrongStoreOrAPasswordFileOthersMayReadStopsNginxClearly) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root (the password file is root's)";
    }
    RedisServer locked("farm-secret");
    ASSERT_TRUE(locked.Running());
    TempFolder folder("farmconf");
    folder.Write("open-password", "farm-secret\n");
    ::chmod(folder.File("open-password").c_str(), 0644);
    folder.Write("root-password", "farm-secret\n");
    ::chmod(folder.File("root-password").c_str(), 0600);
    struct Case {
        std::string store;
        std::string more;
        const char* says;  ///< null: starts
    };
    const Case cases[] = {
        {locked.Url() + "/2", "    tesvo_cc_store_password_file " + folder.File("root-password") + ";\n",
         nullptr},
        {"redis://127.0.0.1", "", "TCC0631: tesvo_cc_store takes"},
        {"redis://u:farm-secret@127.0.0.1:6379", "", "TCC0631"},
        {"table", "    tesvo_cc_store_password_file " + folder.File("open-password") + ";\n",
         "TCC0405: the farm's password file"},
    };
    for (const Case& c : cases) {
        Member member(true, c.store, c.more);
        std::string output;
        const int status = member.Nginx().TestConfiguration(&output);
        EXPECT_EQ(status == 0, c.says == nullptr) << c.store << c.more << output;
        EXPECT_EQ(member.Running(), c.says == nullptr) << c.store << c.more;
        if (c.says != nullptr) {
            EXPECT_NE(output.find(c.says), std::string::npos) << output;
        } else {
            EXPECT_TRUE(WaitFor([&] {
                Get(member.Port(), "/a.html", "127.0.9.9");
                return member.Figures()["FarmConnected"] == "1";
            })) << "the password opened the farm's Redis\n"
                << member.ErrorLog();
            EXPECT_NE(member.ErrorLog().find("(password from its file)"), std::string::npos)
                << member.ErrorLog();
        }
        EXPECT_EQ(output.find("farm-secret"), std::string::npos) << "the password is never shown";
        EXPECT_EQ(member.ErrorLog().find("farm-secret"), std::string::npos) << "nor logged";
    }
}

}  // namespace
