// scripts/run and scripts/screenshot, run for real over a program folder of the tests' own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/posix/FileMetabase.h"
#include "platform/posix/MetabaseDocument.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "support/VirtualDisplay.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::TempFolder;

// The program folder as a build leaves it: the console, its stand-ins, the component and its rules.
void MakeProgramFolder(const std::string& folder) {
    fs::create_directories(folder);
    for (const char* tool : {TESVO_CONSOLE_PATH, TESVO_CACLS_PATH, TESVO_IISRESET_PATH}) {
        fs::copy_file(tool, fs::path(folder) / fs::path(tool).filename());
    }
    TempFolder::WriteFile(folder + "/tesvo_cc.so", "MZ");
    TempFolder::WriteFile(folder + "/tesvo_cc.ini", "[System]\r\nVersion=1.0.2\r\nIsTesvoCom=0\r\n");
}

std::string LoadOrder(const std::string& store, const std::string& folder) {
    platform::posix::FileMetabase metabase(store, folder);
    return *metabase.Bind("IIS://LocalHost/W3SVC/Filters").value()->Get("FilterLoadOrder");
}

// A checkout whose set-up and build have been done already: `scripts/run` is the real script, the
// other scripts it calls leave a mark instead.
class RunScriptTest : public ::testing::Test {
protected:
    TempFolder checkout{"checkout"};
    std::string program = checkout.File("build/program");

    void SetUp() override {
        fs::create_directories(checkout.File("scripts"));
        fs::copy_file(std::string(TESVO_SOURCE_DIR) + "/scripts/run", checkout.File("scripts/run"));
        for (const char* script : {"setup", "build", "screenshot"}) {
            const std::string path = checkout.File(std::string("scripts/") + script);
            TempFolder::WriteFile(path,
                                  std::string("#!/bin/sh\ntouch \"$(dirname \"$0\")/") + script + ".ran\"\n");
            fs::permissions(path, fs::perms::owner_all);
        }
        MakeProgramFolder(program);
        TempFolder::WriteFile(program + "/metabase.txt", "[W3SVC/Filters]\nFilterLoadOrder = \"A\"\n");
    }
};

TEST_F(RunScriptTest, ArgumentsReachTheConsoleWithoutADisplay) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* loadOrder;
        bool screenshot;
    };
    const Case cases[] = {
        {{"/s"}, 0, "A,tesvo_cc", false},  // installed, and no window asked for
        {{"/d"}, 0, "A", false},
        {{}, 0, "A", true},  // no arguments: a screenshot of the window
    };
    for (const Case& c : cases) {
        const std::string shown = c.arguments.empty() ? "(none)" : c.arguments[0];
        fs::remove(checkout.File("scripts/screenshot.ran"));
        std::vector<std::string> command = c.arguments;
        command.insert(command.begin(), checkout.File("scripts/run"));
        std::vector<std::string> env = testing_support::VirtualDisplay::NoDisplay();
        env.insert(env.end(),
                   {"TESVO_METABASE", "TESVO_VENDOR_HOST=127.0.0.1:9",
                    "TESVO_IISRESET_COMMAND=touch " + platform::QuoteArgument(program + "/restarted")});
        ChildProcess run(command, env);
        EXPECT_EQ(run.Wait(30000), c.exitCode) << shown << run.Output();
        EXPECT_TRUE(checkout.Exists("scripts/setup.ran")) << shown;
        EXPECT_TRUE(checkout.Exists("scripts/build.ran")) << shown;
        EXPECT_EQ(checkout.Exists("scripts/screenshot.ran"), c.screenshot) << shown << run.Output();
        EXPECT_EQ(LoadOrder(program + "/metabase.txt", program), c.loadOrder) << shown << run.Output();
    }
    // The install restarted the web server and wrote the include Apache loads the component by.
    EXPECT_TRUE(checkout.Exists("build/program/restarted"));
    EXPECT_TRUE(checkout.Exists("build/program/tesvo_cc_apache.conf"));
}

// A screenshot of a console whose registration is missing, over a store whose every web server
// command would leave a mark and whose Apache include lies outside the program folder.
TEST(ScreenshotScriptTest, ChangesNothingOutsideItsScratchFolderAndRunsNoWebServerCommand) {
    TempFolder program{"shot-program"};
    TempFolder outside{"shot-outside"};
    MakeProgramFolder(program.Path());
    const auto touch = [&](const char* name) {
        return platform::posix::MetabaseDocument::Quote("touch " +
                                                        platform::QuoteArgument(outside.File(name)));
    };
    const std::string store =
        "[W3SVC]\nConfigTestCommand = " + touch("tested") + "\nRestartCommand = " + touch("restarted") +
        "\n[W3SVC/Filters]\nFilterLoadOrder = \"A\"\nApacheInclude = \"" + outside.File("include.conf") +
        "\"\n[W3SVC/AppPools]\n[W3SVC/AppPools/DefaultAppPool]\n" + "ReloadCommand = " + touch("reloaded") +
        "\n";
    outside.Write("metabase.txt", store);
    {
        platform::posix::FileMetabase readable(outside.File("metabase.txt"), program.Path());
        ASSERT_TRUE(readable.Bind("IIS://LocalHost/W3SVC/Filters").ok());
    }
    const std::string ini = program.Read("tesvo_cc.ini");

    const std::string picture = outside.File("page1.png");
    ChildProcess shot(
        {std::string(TESVO_SOURCE_DIR) + "/scripts/screenshot", picture, "1"},
        {"TESVO_PROGRAM_DIR=" + program.Path(), "TESVO_METABASE=" + outside.File("metabase.txt"),
         "TESVO_VENDOR_HOST=127.0.0.1:9", "TESVO_IISRESET_COMMAND=touch " + outside.File("iisreset")});
    ASSERT_EQ(shot.Wait(60000), 0) << shot.Output();
    EXPECT_TRUE(outside.Exists("page1.png"));
    for (const char* mark : {"tested", "restarted", "reloaded", "iisreset", "include.conf"}) {
        EXPECT_FALSE(outside.Exists(mark)) << mark;
    }
    EXPECT_EQ(outside.Read("metabase.txt"), store);
    EXPECT_EQ(program.Read("tesvo_cc.ini"), ini);
    EXPECT_FALSE(program.Exists("metabase.txt"));
}

}  // namespace
