// The administrator's operations on the nginx module, against Debian's nginx on loopback with two
// workers: the list of clients locked now, letting one in again, the unban folder's refusals and
// the metrics handler.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "common/Text.h"
#include "defense/OperateSupport.h"
#include "defense/nginx/NginxTest.h"
#include "platform/posix/LockedClients.h"
#include "support/ApacheServer.h"
#include "support/NginxServer.h"
#include "support/OtherUser.h"
#include "support/TempFolder.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Handed to UnbanClient as its pause callback; each call sleeps 100 ms.
void Pause() {
    std::this_thread::sleep_for(100ms);
}

// A program folder whose settings lock a client on its third request for one page, and an nginx
// whose module publishes beside it, with the metrics in their own location.
class OperatedNginx {
public:
    // extraKeys is appended after CCRefuseSeconds, so its keys join the [CCFireWall] section and
    // must carry their own CRLF; listen goes to NginxOptions as given, as the reuseport test does
    // with " reuseport".
    explicit OperatedNginx(const std::string& extraKeys = {}, const std::string& listen = {}) {
        ::chmod(program_.Path().c_str(), 0755);
        program_.Write("tesvo_cc.ini",
                       "[System]\r\nIsTesvoCom=1\r\n[CCFireWall]\r\nCCWholeTypeFlag=1\r\n"
                       "CCServerPower=2\r\nCCMaxIpHits=100\r\nCCRefuseSeconds=60\r\n" +
                           extraKeys);
        ::chmod(program_.File("tesvo_cc.ini").c_str(), 0644);
        NginxOptions options;
        options.main = "load_module " + std::string(TESVO_NGINX_MODULE_FILE) + ";\n";
        // The table size of 5000 is what the metrics test reads back as tesvocc_table_capacity.
        options.http = "    tesvo_cc_config_file " + program_.File("tesvo_cc.ini") +
                       ";\n    tesvo_cc_log_folder " + program_.File("log") +
                       ";\n    tesvo_cc_figures_file " + program_.File("tesvo_cc.figures") +
                       ";\n    tesvo_cc_table_size 5000;\n";
        options.listen = listen;
        options.server = std::string("        location = ") + kMetricsPath +
                         " { tesvo_cc_metrics; allow 127.0.0.1; allow 127.0.0.11; deny all; }\n";
        server_ = std::make_unique<NginxServer>(options);
        server_->Publish("a.html", 10);
    }

    NginxServer& Server() { return *server_; }
    int Port() const { return server_->Port(); }
    const TempFolder& Program() const { return program_; }
    std::string UnbanFolder() const { return program_.File("unban"); }

    // Reads the tesvo_cc.locked file in the program folder through LockedListWhen, with `ready`
    // deciding when the list is the one wanted; the tests use it to wait both for a client to
    // appear and for it to disappear.
    formats::LockedList ListWhen(const std::function<bool(const formats::LockedList&)>& ready) const {
        return LockedListWhen(program_.File("tesvo_cc.locked"), ready);
    }

    // The module's log is converted from code page 936 to UTF-8 for searching; before the log
    // exists the result is empty, so a find on it simply fails.
    std::string Log() const {
        return program_.Exists("log/tesvo_cc.log") ? common::Cp936ToUtf8(program_.Read("log/tesvo_cc.log"))
                                                   : "";
    }

private:
    // Declared before server_, so it exists when the constructor body writes into it. Members are
    // destroyed in reverse order, so nginx is stopped before the folder goes.
    TempFolder program_{"operate"};
    std::unique_ptr<NginxServer> server_;
};

// Takes NginxTest's SetUp, so each test is skipped where nginx is not installed.
class NginxOperate : public NginxTest {};

TEST_F(NginxOperate, LockedClientIsListedAndLetInAgain) {
    OperatedNginx server;
    ASSERT_TRUE(server.Server().Running()) << server.Server().ErrorLog();
    LockOut(server.Port(), "127.0.0.7");

    // Waits until the lock shows up in the list before checking its fields.
    const auto list = server.ListWhen([](const auto& l) { return Lists(l, "127.0.0.7"); });
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].rule, "CCServerPower");
    EXPECT_EQ(list.entries[0].page, "127.0.0.1/a.html");
    // With CCRefuseSeconds=60 the remaining time is at most 61 and, allowing for the wait above,
    // more than 50.
    EXPECT_GT(list.entries[0].secondsLeft, 50);
    EXPECT_LE(list.entries[0].secondsLeft, 61);
    EXPECT_EQ(list.serverPid, server.Server().Pid()) << "the master names the list";

    // Made by the master as root for the workers' group, which reads the console's requests.
    struct stat folder {};
    // lstat rather than stat, so a symbolic link in its place would not pass as the folder.
    ASSERT_EQ(::lstat(server.UnbanFolder().c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, 0u);
    // The group is compared with nobody's only where CanActAsAnotherUser holds.
    if (CanActAsAnotherUser()) {
        EXPECT_EQ(folder.st_gid, NobodyGid());
    }
    EXPECT_EQ(folder.st_mode & 0777, 0770u);
    EXPECT_NE(folder.st_mode & S_ISGID, 0u) << "the console's request files get the workers' group";

    // Asks the running module to let the client in through the program folder; on success the
    // value names the client.
    const auto unbanned = platform::posix::UnbanClient(server.Program().Path(), "127.0.0.7", Pause);
    ASSERT_TRUE(unbanned.ok()) << unbanned.failure().description << server.Server().ErrorLog();
    EXPECT_EQ(unbanned.value(), "127.0.0.7");
    // Whichever worker takes it: the count and the lock are shared.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Get(server.Port(), "/a.html", "127.0.0.7").status, 200) << "its next requests pass";
    }
    // Exactly one let-in line, although two workers run, so the request is taken once.
    EXPECT_EQ(server.Server().CountInErrorLog("TCC0500: client 127.0.0.7 let in again"), 1u);
    EXPECT_NE(server.Log().find("IP:127.0.0.7 页面: 原因:管理员解除锁定"), std::string::npos) << server.Log();
    // Waits for the list to drop the client before the second request below.
    server.ListWhen([](const auto& l) { return !Lists(l, "127.0.0.7"); });

    // A second request for the same client fails with a message saying it is not locked, and
    // leaves no request file behind in the unban folder.
    const auto again = platform::posix::UnbanClient(server.Program().Path(), "127.0.0.7", Pause);
    ASSERT_FALSE(again.ok());
    EXPECT_NE(again.failure().description.find("没有被锁定"), std::string::npos)
        << again.failure().description;
    EXPECT_TRUE(std::filesystem::is_empty(server.UnbanFolder()));
}

TEST_F(NginxOperate, UnbanFolderTakesOnlyPlainFilesOfRootOrTheServer) {
    OperatedNginx server;
    ASSERT_TRUE(server.Server().Running()) << server.Server().ErrorLog();
    LockOut(server.Port(), "127.0.0.8");
    server.ListWhen([](const auto& l) { return Lists(l, "127.0.0.8"); });

    // Each of these names the locked client, and none may let it in.
    const TempFolder elsewhere("elsewhere");
    elsewhere.Write("request", "127.0.0.8\n");
    const std::string folder = server.UnbanFolder();
    std::filesystem::create_symlink(elsewhere.File("request"), folder + "/link.unban");
    ASSERT_EQ(::mkfifo((folder + "/fifo.unban").c_str(), 0660), 0);
    // Starts at two, for the link and the pipe. A file owned by an unknown account is added, and
    // counted, only where chown to 4242 is possible.
    std::size_t refusals = 2;
    if (CanActAsAnotherUser()) {
        TempFolder::WriteFile(folder + "/other.unban", "127.0.0.8\n");
        ::chmod((folder + "/other.unban").c_str(), 0644);
        // Neither root, the server's user nor its worker account ("nobody" here).
        ASSERT_EQ(::chown((folder + "/other.unban").c_str(), 4242, 4242), 0);
        ++refusals;
    }
    // Waits until the module has logged TCC0503 once per refused entry.
    ASSERT_TRUE(server.Server().WaitForErrorLog("TCC0503", refusals)) << server.Server().ErrorLog();
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "refused entries are removed unread";
    EXPECT_EQ(server.Server().CountInErrorLog("TCC0500"), 0u);
    // The client stays locked: none of the entries let it in, and no TCC0500 was logged.
    EXPECT_EQ(Get(server.Port(), "/a.html", "127.0.0.8").status, 429);
    EXPECT_TRUE(elsewhere.Exists("request")) << "a link's target is never touched";

    // A folder others may write is not read at all.
    ::chmod(folder.c_str(), 0777);
    // With the folder writable by all, even a plain file naming the client is refused: TCC0504 is
    // logged and the file stays.
    TempFolder::WriteFile(folder + "/plain.unban", "127.0.0.8\n");
    ASSERT_TRUE(server.Server().WaitForErrorLog("TCC0504", 1));
    // Leaves 1.5 s for the module to act, so the file's staying is not just a scan that has not
    // run yet.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(TempFolder::PathExists(folder + "/plain.unban"));
    EXPECT_EQ(Get(server.Port(), "/a.html", "127.0.0.8").status, 429);
}

TEST_F(NginxOperate, MetricsParseAsPrometheusTextAndMoveWithRequests) {
    if (std::system((std::string(kPython) + " -c 'import prometheus_client' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "python3-prometheus-client is not installed";
    }
    OperatedNginx server;
    ASSERT_TRUE(server.Server().Running()) << server.Server().ErrorLog();
    // This request is counted itself: it shows up in `after` as one of the three passes, not in
    // `before`.
    const HttpReply first = Get(server.Port(), kMetricsPath);
    ASSERT_EQ(first.status, 200) << first.body;
    const auto before = ParseMetrics(first.body);
    ASSERT_TRUE(before.contains("tesvocc_table_capacity{}"));
    EXPECT_EQ(before.at("tesvocc_table_capacity{}"), 5000);
    EXPECT_EQ(before.at("tesvocc_dry_run{}"), 0);
    EXPECT_EQ(before.at("tesvocc_locked_clients{}"), 0);

    LockOut(server.Port(), "127.0.0.10");
    const auto after = ParseMetrics(Get(server.Port(), kMetricsPath).body);
    const std::string counted = "tesvocc_requests_total{rule=counted,verdict=passed}";
    const std::string rate = "tesvocc_requests_total{rule=page_rate,verdict=refused}";
    const std::string locked = "tesvocc_requests_total{rule=locked,verdict=refused}";
    EXPECT_EQ(after.at(counted) - before.at(counted), 2 + 1) << "two pages and the first metrics request";
    EXPECT_EQ(after.at(rate) - before.at(rate), 1);
    EXPECT_EQ(after.at(locked) - before.at(locked), 1);
    EXPECT_EQ(after.at("tesvocc_locked_clients{}"), 1);
    EXPECT_GE(after.at("tesvocc_tracked_addresses{}"), 2);
    for (const auto& [sample, value] : after) {
        EXPECT_EQ(sample.find("127.0.0"), std::string::npos) << "no per-address labels: " << sample;
    }

    EXPECT_EQ(Exchange(server.Port(),
                       std::string("POST ") + kMetricsPath +
                           " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                       "127.0.0.11")
                  .status,
              405);
    EXPECT_EQ(Get(server.Port(), kMetricsPath, "127.0.0.12").status, 403) << "the location's allow and deny";
    // A dry run says so, here and in the error log.
    OperatedNginx dry("CCLogOnlyFlag=1\r\n");
    ASSERT_TRUE(dry.Server().Running()) << dry.Server().ErrorLog();
    EXPECT_EQ(ParseMetrics(Get(dry.Port(), kMetricsPath).body).at("tesvocc_dry_run{}"), 1);
    EXPECT_EQ(dry.Server().CountInErrorLog("TCC0618"), 1u);
}

// Each worker counts its decisions apart; the metrics, whichever worker answers them, add all up.
TEST_F(NginxOperate, MetricsCountTheRequestsOfEveryWorker) {
    if (std::system((std::string(kPython) + " -c 'import prometheus_client' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "python3-prometheus-client is not installed";
    }
    // reuseport: the kernel spreads the connections over both workers.
    // The metrics' own reader is white-listed, so that its requests are neither counted nor locked.
    OperatedNginx server("CCWhiteIpList=127.0.0.1\r\n", " reuseport");
    ASSERT_TRUE(server.Server().Running()) << server.Server().ErrorLog();
    const std::string counted = "tesvocc_requests_total{rule=counted,verdict=passed}";
    const auto before = ParseMetrics(Get(server.Port(), kMetricsPath).body);
    for (int i = 20; i < 60; ++i) {
        EXPECT_EQ(Get(server.Port(), "/a.html", "127.0.0." + std::to_string(i)).status, 200);
    }
    // Several reads, which the kernel gives to either worker.
    for (int i = 0; i < 6; ++i) {
        const auto after = ParseMetrics(Get(server.Port(), kMetricsPath).body);
        EXPECT_EQ(after.at(counted) - before.at(counted), 40);
    }
}

}  // namespace
