// What the console's registration, "应用设置" and removal do to a running nginx set up as the README
// says: its main context and its http block include the two files the registration writes, and the
// store's commands are nginx's own (nginx -t, nginx -s reload).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "defense/nginx/NginxTest.h"
#include "iis/AppPools.h"
#include "iis/Filter.h"
#include "platform/posix/ApacheInclude.h"
#include "platform/posix/FileMetabase.h"
#include "platform/posix/MetabaseDocument.h"
#include "support/ApacheServer.h"
#include "support/FakeShell.h"
#include "support/NginxServer.h"
#include "support/ScriptedDialogs.h"
#include "support/TempFolder.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Each test starts with a running nginx whose configuration includes two not-yet-written files
// from the program folder, the module copied beside the component, and a metabase whose commands
// test and reload that nginx.
class NginxRegistration : public NginxTest {
protected:
    void SetUp() override {
        NginxTest::SetUp();
        // A skip from NginxTest::SetUp still returns here, so nothing below runs without nginx.
        if (IsSkipped()) {
            return;
        }
        ::chmod(program.Path().c_str(), 0755);
        // The registered component and, beside it, the nginx module, as a program folder holds them.
        program.Write("tesvo_cc.so", "ELF");
        // The module under the name the NginxIncludes test checks for beside tesvo_cc.so; without
        // it, no load_module is written.
        std::filesystem::copy_file(TESVO_NGINX_MODULE_FILE, program.File("ngx_http_tesvo_cc_module.so"));
        program.Write("tesvo_cc.ini",
                      "[System]\r\nIsTesvoCom=1\r\n[CCFireWall]\r\nCCWholeTypeFlag=1\r\nCCServerPower=2\r\n"
                      "CCMaxIpHits=100\r\nCCRefuseSeconds=60\r\n");
        ::chmod(program.File("tesvo_cc.ini").c_str(), 0644);
        NginxOptions options;
        // As Debian's modules-enabled/*.conf and conf.d/*.conf take them: a pattern, so a file not
        // yet written is no error.
        options.main = "include " + program.File("tesvo_cc_nginx_main.con[f]") + ";\n";
        options.http = "    include " + program.File("tesvo_cc_nginx_http.con[f]") + ";\n";
        server = std::make_unique<NginxServer>(options);
        ASSERT_TRUE(server->Running()) << server->ErrorLog();
        server->Publish("a.html", 10);
        // -p and -c point both commands at this test's server and its configuration.
        const std::string flags =
            " -p " + server->Folder().Path() + " -c " + server->Folder().File("nginx.conf");
        // An empty filter list, so nothing is registered at first, and one started pool whose
        // reload is nginx -s reload.
        program.Write("metabase.txt", "[W3SVC]\nConfigTestCommand = \"" + std::string(NginxServer::kBinary) +
                                          " -t" + flags +
                                          "\"\n[W3SVC/Filters]\nFilterLoadOrder = \"\"\n[W3SVC/AppPools]\n"
                                          "[W3SVC/AppPools/DefaultAppPool]\nAppPoolState = \"Started\"\n"
                                          "ReloadCommand = \"" +
                                          NginxServer::kBinary + " -s reload" + flags + "\"\n");
    }

    // "应用设置": every pool recycled, then the server is given time to finish its reload.
    void Apply() {
        // Counted before the recycle, so WaitForErrorLog waits for this reload's reconfiguring
        // line and not an earlier one.
        ++reloads;
        ASSERT_TRUE(iis::RecycleAppPools(store, shell, dialogs))
            << (dialogs.shown.empty() ? "" : dialogs.shown.back().text);
        ASSERT_TRUE(server->WaitForErrorLog("reconfiguring", reloads)) << server->ErrorLog();
        std::this_thread::sleep_for(500ms);
    }

    // Sends `count` requests for /a.html from one source address and returns their statuses in
    // order; with CCServerPower=2 a guarded source gets 200, 200, 429, 429.
    std::vector<int> Statuses(int count, const std::string& source) const {
        std::vector<int> statuses;
        for (int i = 0; i < count; ++i) {
            statuses.push_back(Get(server->Port(), "/a.html", source).status);
        }
        return statuses;
    }

    // Declared first because store and shell are built from its paths.
    TempFolder program{"registration"};
    platform::posix::FileMetabase store{program.File("metabase.txt"), program.Path()};
    FakeShell shell{program.Path()};
    ScriptedDialogs dialogs;
    std::unique_ptr<NginxServer> server;
    // How many reloads Apply has asked for, matched against nginx's reconfiguring lines.
    std::size_t reloads = 0;
};

TEST_F(NginxRegistration, InstallAndApplyLoadTheDefenseAndUninstallTakesItOut) {
    const std::vector<int> unguarded{200, 200, 200, 200};
    const std::vector<int> guarded{200, 200, 429, 429};
    // Each phase uses its own source address, so counts and locks from an earlier phase do not
    // reach the next.
    EXPECT_EQ(Statuses(4, "127.0.0.71"), unguarded) << "nothing is registered yet";

    // Besides registering, installation writes the two include files that the nginx configuration
    // takes in.
    auto installed = iis::InstallFilter(store, "tesvo_cc", program.File("tesvo_cc.so"));
    ASSERT_TRUE(installed.ok()) << installed.failure().description;
    const std::string main = program.Read("tesvo_cc_nginx_main.conf");
    EXPECT_NE(main.find("load_module \"" + program.File("ngx_http_tesvo_cc_module.so") + "\";\n"),
              std::string::npos)
        << main;
    const std::string http = program.Read("tesvo_cc_nginx_http.conf");
    for (const std::string& line :
         {"tesvo_cc_config_file \"" + program.File("tesvo_cc.ini") + "\";\n",
          "tesvo_cc_log_folder \"" + program.File("log") + "\";\n",
          "tesvo_cc_figures_file \"" + program.File("tesvo_cc.figures") + "\";\n"}) {
        EXPECT_NE(http.find(line), std::string::npos) << http;
    }
    Apply();
    // The defense acts only after Apply's reload.
    EXPECT_EQ(Statuses(4, "127.0.0.72"), guarded) << server->ErrorLog();
    // The figures file named in the http include has been created by the running module.
    EXPECT_TRUE(program.Exists("tesvo_cc.figures"));

    // A rule saved by the console reaches the running defense with the next "应用设置".
    program.Write("tesvo_cc.ini",
                  "[System]\r\nIsTesvoCom=1\r\n[CCFireWall]\r\nCCWholeTypeFlag=1\r\nCCServerPower=2\r\n"
                  "CCMaxIpHits=100\r\nCCRefuseSeconds=60\r\nCCBlackIpList=127.0.0.73\r\n");
    Apply();
    EXPECT_EQ(Statuses(1, "127.0.0.73"), std::vector<int>{403});

    // A configuration nginx would refuse is not reloaded: the test's own words come back.
    program.Write("tesvo_cc_nginx_http.conf", "# TesvoCC: broken by hand\ntesvo_cc_table_size 5;\n");
    EXPECT_FALSE(iis::RecycleAppPools(store, shell, dialogs));
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_NE(dialogs.shown.back().text.find("TCC0630"), std::string::npos) << dialogs.shown.back().text;

    const iis::UninstallOutcome removed =
        iis::UninstallFilter(store, "tesvo_cc", program.File("tesvo_cc.so"));
    EXPECT_TRUE(removed.changed);
    EXPECT_FALSE(removed.failure) << removed.failure->description;
    // Removal keeps both include files, so the patterns still match, but takes the module's
    // directives out of them.
    EXPECT_EQ(program.Read("tesvo_cc_nginx_main.conf").find("load_module"), std::string::npos);
    EXPECT_EQ(program.Read("tesvo_cc_nginx_http.conf").find("tesvo_cc_"), std::string::npos);
    // The failed recycle above did not go through Apply, so it was not counted.
    Apply();
    EXPECT_EQ(Statuses(4, "127.0.0.74"), unguarded) << server->ErrorLog();
}

// Builds the include texts straight from a parsed metabase; the module file beside the component
// decides whether anything is loaded or named.
TEST(NginxIncludes, WithoutTheModuleBesideTheComponentNothingIsLoadedOrNamed) {
    TempFolder folder("nginx include");
    ::chmod(folder.Path().c_str(), 0755);
    folder.Write("tesvo_cc.so", "ELF");
    folder.Write("tesvo_cc.ini", "[System]\r\n");
    const std::string store =
        "[W3SVC/Filters]\nFilterLoadOrder = \"tesvo_cc\"\n[W3SVC/Filters/tesvo_cc]\nFilterPath = " +
        platform::posix::MetabaseDocument::Quote(folder.File("tesvo_cc.so")) + "\n";
    auto doc = platform::posix::MetabaseDocument::Parse(store);
    ASSERT_TRUE(doc.ok());
    const auto missing = platform::posix::BuildNginxIncludes(doc.value(), folder.Path());
    EXPECT_EQ(missing.mainText.find("load_module"), std::string::npos) << missing.mainText;
    // Instead of loading the module, the main text says it does not exist.
    EXPECT_NE(missing.mainText.find("does not exist"), std::string::npos) << missing.mainText;
    EXPECT_EQ(missing.httpText.find("tesvo_cc_"), std::string::npos)
        << "nginx would refuse an unknown directive";

    // Once the module file exists, both texts name it.
    folder.Write("ngx_http_tesvo_cc_module.so", "ELF");
    const auto present = platform::posix::BuildNginxIncludes(doc.value(), folder.Path());
    EXPECT_NE(present.mainText.find("load_module"), std::string::npos) << present.mainText;
    EXPECT_NE(present.httpText.find("tesvo_cc_config_file"), std::string::npos) << present.httpText;
}

}  // namespace
