// What the console's registration, "应用设置" and removal do to a running Apache: the same
// routines install mode, the system page and "/d" run, against a real server on loopback.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "defense/apache/ApacheTest.h"
#include "iis/AppPools.h"
#include "iis/Filter.h"
#include "platform/posix/FileMetabase.h"
#include "support/ApacheServer.h"
#include "support/FakeShell.h"
#include "support/ScriptedDialogs.h"
#include "support/TempFolder.h"

namespace {

using testing_support::ApacheOptions;
using testing_support::ApacheServer;
using testing_support::FakeShell;
using testing_support::Get;
using testing_support::ScriptedDialogs;
using testing_support::TempFolder;
using namespace std::chrono_literals;

class ConsoleRegistration : public testing_support::ApacheTest {
protected:
    void SetUp() override {
        ApacheTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        ::chmod(program.Path().c_str(), 0755);
        std::filesystem::copy_file(TESVO_MODULE_FILE, program.File("tesvo_cc.so"));
        program.Write("tesvo_cc.ini",
                      "[System]\r\nIsTesvoCom=1\r\n[CCFireWall]\r\nCCWholeTypeFlag=1\r\nCCServerPower=2\r\n"
                      "CCMaxIpHits=100\r\nCCRefuseSeconds=60\r\n");
        ::chmod(program.File("tesvo_cc.ini").c_str(), 0644);
        ApacheOptions options;
        // As the README's set-up has it: Apache includes what the registration writes.
        options.extraConfig = "\nIncludeOptional \"" + program.File("tesvo_cc_apache.conf") + "\"\n";
        server = std::make_unique<ApacheServer>(options);
        ASSERT_TRUE(server->Running()) << server->ErrorLog();
        server->Publish("a.html", 10);
        // "应用设置" reloads this server gracefully after its own configuration test.
        const std::string pid = std::to_string(server->Pid());
        program.Write("metabase.txt", "[W3SVC]\nConfigTestCommand = \"" + std::string(ApacheServer::kBinary) +
                                          " -t -f " + server->Folder().File("httpd.conf") +
                                          "\"\n[W3SVC/Filters]\nFilterLoadOrder = \"\"\n[W3SVC/AppPools]\n"
                                          "[W3SVC/AppPools/DefaultAppPool]\nAppPoolState = \"Started\"\n"
                                          "ReloadCommand = \"/bin/kill -USR1 " +
                                          pid + "\"\n");
    }

    // "应用设置": every pool recycled, then the server is given time to finish its reload.
    void Apply() {
        ++reloads;
        ASSERT_TRUE(iis::RecycleAppPools(store, shell, dialogs))
            << (dialogs.shown.empty() ? "" : dialogs.shown.back().text);
        ASSERT_TRUE(server->WaitForErrorLog("resuming normal operations", 1 + reloads)) << server->ErrorLog();
        std::this_thread::sleep_for(300ms);
    }

    std::vector<int> Statuses(int count, const std::string& source) const {
        std::vector<int> statuses;
        for (int i = 0; i < count; ++i) {
            statuses.push_back(Get(server->Port(), "/a.html", source).status);
        }
        return statuses;
    }

    TempFolder program{"registration"};
    platform::posix::FileMetabase store{program.File("metabase.txt"), program.Path()};
    FakeShell shell{program.Path()};
    ScriptedDialogs dialogs;
    std::unique_ptr<ApacheServer> server;
    std::size_t reloads = 0;
};

TEST_F(ConsoleRegistration, InstallAndApplyLoadTheDefenseAndUninstallTakesItOut) {
    const std::vector<int> unguarded{200, 200, 200, 200};
    const std::vector<int> guarded{200, 200, 429, 429};
    EXPECT_EQ(Statuses(4, "127.0.0.31"), unguarded) << "nothing is registered yet";

    auto installed = iis::InstallFilter(store, "tesvo_cc", program.File("tesvo_cc.so"));
    ASSERT_TRUE(installed.ok()) << installed.failure().description;
    EXPECT_TRUE(installed.value());
    Apply();
    EXPECT_EQ(Statuses(4, "127.0.0.32"), guarded) << server->ErrorLog();

    // A rule saved by the console reaches the running defense with the next "应用设置".
    program.Write("tesvo_cc.ini",
                  "[System]\r\nIsTesvoCom=1\r\n[CCFireWall]\r\nCCWholeTypeFlag=1\r\nCCServerPower=2\r\n"
                  "CCMaxIpHits=100\r\nCCRefuseSeconds=60\r\nCCBlackIpList=127.0.0.33\r\n");
    Apply();
    EXPECT_EQ(Statuses(1, "127.0.0.33"), std::vector<int>{403});

    const iis::UninstallOutcome removed =
        iis::UninstallFilter(store, "tesvo_cc", program.File("tesvo_cc.so"));
    EXPECT_TRUE(removed.changed);
    EXPECT_FALSE(removed.failure) << removed.failure->description;
    Apply();
    EXPECT_EQ(Statuses(4, "127.0.0.34"), unguarded) << server->ErrorLog();
}

}  // namespace
