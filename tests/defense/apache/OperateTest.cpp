// The administrator's operations on the running defense, against a real Apache on loopback: the
// list of clients locked now, letting one in again, dry run and the metrics handler.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Text.h"
#include "defense/apache/ApacheTest.h"
#include "defense/apache/OperatedServer.h"
#include "platform/posix/LockedClients.h"
#include "support/ApacheServer.h"
#include "support/OtherUser.h"
#include "support/TempFolder.h"

namespace {

using testing_support::ApacheOptions;
using testing_support::ApacheServer;
using testing_support::Get;
using testing_support::TempFolder;
using namespace std::chrono_literals;

using testing_support::kMetricsPath;
using testing_support::kPython;
using testing_support::Lists;
using testing_support::LockOut;
using testing_support::OperatedServer;
using testing_support::ParseMetrics;

void Pause() {
    std::this_thread::sleep_for(100ms);
}

class OperateTest : public testing_support::ApacheTest {};

// IPv6 clients, which loopback cannot send from, come through a trusted proxy that names them.
ApacheOptions BehindAProxy() {
    ApacheOptions options;
    options.modules.push_back(std::string("remoteip_module ") + ApacheServer::kModules + "mod_remoteip.so");
    options.extraConfig = "RemoteIPHeader X-Forwarded-For\nRemoteIPInternalProxy 127.0.0.20\n";
    return options;
}

int StatusFor(OperatedServer& server, const std::string& address) {
    return Get(server.Port(), "/a.html", "127.0.0.20", "X-Forwarded-For: " + address + "\r\n").status;
}

TEST_F(OperateTest, LockedClientIsListedAndLetInAgain) {
    OperatedServer server;
    ASSERT_TRUE(server.Server().Running());
    LockOut(server.Port(), "127.0.0.7");

    const auto list = server.ListWhen([](const auto& l) { return Lists(l, "127.0.0.7"); });
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].rule, "CCServerPower");
    EXPECT_EQ(list.entries[0].page, "127.0.0.1/a.html");
    EXPECT_GT(list.entries[0].secondsLeft, 50);
    EXPECT_LE(list.entries[0].secondsLeft, 61);
    EXPECT_EQ(list.unlisted, 0u);

    const auto unbanned = platform::posix::UnbanClient(server.Program().Path(), "127.0.0.7", Pause);
    ASSERT_TRUE(unbanned.ok()) << unbanned.failure().description;
    EXPECT_EQ(unbanned.value(), "127.0.0.7");
    EXPECT_EQ(Get(server.Port(), "/a.html", "127.0.0.7").status, 200) << "its next request passes";
    EXPECT_EQ(server.Server().CountInErrorLog("TCC0500: client 127.0.0.7 let in again"), 1u);
    EXPECT_NE(server.Log().find("IP:127.0.0.7 页面: 原因:管理员解除锁定"), std::string::npos) << server.Log();

    // Not locked (any more), or no address at all: said so, and nothing is asked of the server.
    const auto again = platform::posix::UnbanClient(server.Program().Path(), "127.0.0.7", Pause);
    ASSERT_FALSE(again.ok());
    EXPECT_NE(again.failure().description.find("没有被锁定"), std::string::npos)
        << again.failure().description;
    const auto bad = platform::posix::UnbanClient(server.Program().Path(), "127.0.0.999", Pause);
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.failure().description.find("不是有效的IP地址"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(server.UnbanFolder()));
}

// An IPv6 client is counted, listed and let in again by the prefix CCIpv6Prefix names, whichever
// address of it the administrator types.
TEST_F(OperateTest, AnIpv6ClientIsListedAndLetInByItsCountedPrefix) {
    OperatedServer server("CCIpv6Prefix=48\r\n", BehindAProxy());
    ASSERT_TRUE(server.Server().Running()) << server.Server().ErrorLog();
    const auto from = [&](const std::string& address) { return StatusFor(server, address); };
    EXPECT_EQ(std::vector<int>({from("2001:db8:5:6::7"), from("2001:db8:5:6::7"), from("2001:db8:5:6::7")}),
              std::vector<int>({200, 200, 429}));
    EXPECT_EQ(from("2001:db8:5:ffff::1"), 429) << "the same /48";
    server.ListWhen([](const auto& l) { return Lists(l, "2001:db8:5::/48"); });

    const auto unbanned = platform::posix::UnbanClient(server.Program().Path(), "2001:db8:5:9::1", Pause);
    ASSERT_TRUE(unbanned.ok()) << unbanned.failure().description << server.Server().ErrorLog();
    EXPECT_EQ(unbanned.value(), "2001:db8:5::/48");
    EXPECT_EQ(from("2001:db8:5:6::7"), 200) << "its next request passes";
    EXPECT_EQ(server.Server().CountInErrorLog("TCC0500: client 2001:db8:5::/48 let in again"), 1u)
        << server.Server().ErrorLog();
}

// Four /64s locked inside one /56 lock the whole /56; letting one of them in ends the block too,
// which would refuse it all the same, while the others keep their own locks.
TEST_F(OperateTest, LettingInAPrefixEndsTheBlockAroundIt) {
    OperatedServer server("", BehindAProxy());
    ASSERT_TRUE(server.Server().Running()) << server.Server().ErrorLog();
    const auto from = [&](const std::string& address) { return StatusFor(server, address); };
    for (int i = 0; i < 4; ++i) {
        const std::string address = "2001:db8:7:" + std::to_string(10 + i) + "::1";
        EXPECT_EQ(std::vector<int>({from(address), from(address), from(address)}),
                  std::vector<int>({200, 200, 429}))
            << address;
    }
    ASSERT_EQ(from("2001:db8:7:ff::1"), 429) << "the /56 is locked";
    server.ListWhen([](const auto& l) { return Lists(l, "2001:db8:7:10::/64"); });

    const auto unbanned = platform::posix::UnbanClient(server.Program().Path(), "2001:db8:7:10::1", Pause);
    ASSERT_TRUE(unbanned.ok()) << unbanned.failure().description;
    EXPECT_EQ(from("2001:db8:7:10::1"), 200);
    EXPECT_EQ(from("2001:db8:7:ff::1"), 200) << "the block is gone";
    EXPECT_EQ(from("2001:db8:7:11::1"), 429) << "its own lock stays";
}

TEST_F(OperateTest, UnbanFolderTakesOnlyPlainFilesOfRootOrTheServer) {
    OperatedServer server;
    ASSERT_TRUE(server.Server().Running());
    LockOut(server.Port(), "127.0.0.8");
    server.ListWhen([](const auto& l) { return Lists(l, "127.0.0.8"); });

    // Each of these names the locked client, and none may let it in.
    const TempFolder elsewhere("elsewhere");
    elsewhere.Write("request", "127.0.0.8\n");
    const std::string folder = server.UnbanFolder();
    std::filesystem::create_symlink(elsewhere.File("request"), folder + "/link.unban");
    ASSERT_EQ(::mkfifo((folder + "/fifo.unban").c_str(), 0600), 0);
    std::size_t refusals = 2;
    if (testing_support::CanActAsAnotherUser()) {
        TempFolder::WriteFile(folder + "/other.unban", "127.0.0.8\n");
        // Neither root, the server's user nor its worker account ("nobody" here).
        ASSERT_EQ(::chown((folder + "/other.unban").c_str(), 4242, 4242), 0);
        ++refusals;
    }
    ASSERT_TRUE(server.Server().WaitForErrorLog("TCC0503", refusals));
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "refused entries are removed unread";
    EXPECT_EQ(server.Server().CountInErrorLog("TCC0500"), 0u);
    EXPECT_EQ(Get(server.Port(), "/a.html", "127.0.0.8").status, 429);
    EXPECT_TRUE(elsewhere.Exists("request")) << "a link's target is never touched";

    // A folder others may write is not read at all.
    ::chmod(folder.c_str(), 0777);
    TempFolder::WriteFile(folder + "/plain.unban", "127.0.0.8\n");
    ASSERT_TRUE(server.Server().WaitForErrorLog("TCC0504", 1));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(TempFolder::PathExists(folder + "/plain.unban"));
    EXPECT_EQ(Get(server.Port(), "/a.html", "127.0.0.8").status, 429);
}

TEST_F(OperateTest, DryRunServesEverythingAndLogsTheWouldBeLockOut) {
    OperatedServer server("CCLogOnlyFlag=1\r\n");
    ASSERT_TRUE(server.Server().Running());
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Get(server.Port(), "/a.html", "127.0.0.9").status, 200) << i;
    }
    EXPECT_EQ(server.Server().CountInErrorLog("TCC0507"), 1u);
    const std::string log = server.Log();
    EXPECT_NE(
        log.find(
            "IP:127.0.0.9 页面:127.0.0.1/a.html 原因:10秒内同一页面访问超过2次，锁定60秒（试运行，未拒绝）"),
        std::string::npos)
        << log;
    // Would-be lock-outs are listed as the administrator would see real ones.
    server.ListWhen([](const auto& l) { return Lists(l, "127.0.0.9"); });
}

// Each worker thread counts in a slot of its own: the metrics add up every one.
TEST_F(OperateTest, MetricsCountTheRequestsOfEveryWorker) {
    if (std::system((std::string(kPython) + " -c 'import prometheus_client' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "python3-prometheus-client is not installed";
    }
    ApacheOptions options;
    options.processes = 2;
    // The metrics' own reader is white-listed, so that its requests are neither counted nor locked.
    OperatedServer server("CCWhiteIpList=127.0.0.1\r\n", options);
    ASSERT_TRUE(server.Server().Running()) << server.Server().ErrorLog();
    const std::string counted = "tesvocc_requests_total{rule=counted,verdict=passed}";
    const auto before = ParseMetrics(Get(server.Port(), kMetricsPath).body);
    // Eight clients at once, so that both processes and several of their threads serve them.
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(Get(server.Port(), "/a.html", "127.0.0." + std::to_string(20 + c * 5 + i)).status,
                          200);
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    for (int i = 0; i < 4; ++i) {
        const auto after = ParseMetrics(Get(server.Port(), kMetricsPath).body);
        EXPECT_EQ(after.at(counted) - before.at(counted), 40);
    }
}

TEST_F(OperateTest, MetricsParseAsPrometheusTextAndMoveWithRequests) {
    if (std::system((std::string(kPython) + " -c 'import prometheus_client' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "python3-prometheus-client is not installed";
    }
    OperatedServer server;
    ASSERT_TRUE(server.Server().Running());
    const auto before = ParseMetrics(Get(server.Port(), kMetricsPath).body);
    ASSERT_TRUE(before.contains("tesvocc_table_capacity{}"));
    EXPECT_EQ(before.at("tesvocc_table_capacity{}"), 5000);
    EXPECT_EQ(before.at("tesvocc_dry_run{}"), 0);
    EXPECT_EQ(before.at("tesvocc_locked_clients{}"), 0);
    EXPECT_FALSE(before.contains("tesvocc_farm_connected{}")) << "no farm: no farm lines";

    LockOut(server.Port(), "127.0.0.10");
    const auto after = ParseMetrics(Get(server.Port(), kMetricsPath).body);
    // The parser names a counter's sample with "_total".
    const std::string counted = "tesvocc_requests_total{rule=counted,verdict=passed}";
    const std::string rate = "tesvocc_requests_total{rule=page_rate,verdict=refused}";
    const std::string locked = "tesvocc_requests_total{rule=locked,verdict=refused}";
    EXPECT_EQ(after.at(counted) - before.at(counted), 2 + 1) << "two pages and the first metrics request";
    EXPECT_EQ(after.at(rate) - before.at(rate), 1);
    EXPECT_EQ(after.at(locked) - before.at(locked), 1);
    // Two of two per page: the client's second request, and this second metrics request.
    EXPECT_EQ(
        after.at("tesvocc_requests_near_limit_total{}") - before.at("tesvocc_requests_near_limit_total{}"),
        2);
    EXPECT_EQ(after.at("tesvocc_locked_clients{}"), 1);
    EXPECT_GE(after.at("tesvocc_tracked_addresses{}"), 2);
    for (const auto& [sample, value] : after) {
        EXPECT_EQ(sample.find("127.0.0"), std::string::npos) << "no per-address labels: " << sample;
    }

    EXPECT_EQ(testing_support::Exchange(server.Port(),
                                        std::string("POST ") + kMetricsPath +
                                            " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n"
                                            "Connection: close\r\n\r\n",
                                        "127.0.0.11")
                  .status,
              405);
}

}  // namespace
