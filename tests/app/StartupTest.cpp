#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <QLabel>

#include "app/FormMain.h"
#include "iis/SystemPage.h"
#include "monitor/MonitorPanel.h"
#include "support/FakeShell.h"
#include "support/OfflineHttpClient.h"
#include "support/RestartStandIn.h"
#include "support/ScriptedDialogs.h"
#include "support/TempFolder.h"
#include "support/WindowServices.h"

namespace {

using testing_support::FakeShell;
using testing_support::ScriptedDialogs;
using testing_support::TempFolder;
using Outcome = app::FormMain::LoadOutcome;

// Members are initialised in declaration order, so folder must come before shell, which is built
// from its path; form is declared last and so is destroyed before the services it was built on.
class StartupTest : public ::testing::Test {
protected:
    TempFolder folder{"program"};
    FakeShell shell{folder.Path()};
    ScriptedDialogs dialogs;
    testing_support::OfflineHttpClient http;

    // Sets the argument line first because the window reads it during load; returns the load
    // outcome without showing the window.
    Outcome Start(const std::string& arguments) {
        shell.arguments = arguments;
        // The old window goes first, since replacing services while it lived would leave it
        // pointing at destroyed services.
        form.reset();
        services = std::make_unique<testing_support::WindowServices>(shell, dialogs, http);
        form = std::make_unique<app::FormMain>(services->Get());
        return form->Form_Load();
    }

    std::unique_ptr<testing_support::WindowServices> services;  // outlives the window
    std::unique_ptr<app::FormMain> form;
};

// An empty folder yields a ShowWindow outcome with two boxes, in this order: the missing
// component, then the missing configuration.
TEST_F(StartupTest, EmptyProgramFolderWarnsTwiceAndWritesTheVersion) {
    EXPECT_EQ(Start(""), Outcome::ShowWindow);
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].text, "过滤器组件不存在，请确定安装是否正确。");
    EXPECT_EQ(dialogs.shown[0].icon, platform::MessageIcon::Information);
    EXPECT_EQ(dialogs.shown[1].text, "配置文件不存在，请确定安装是否正确。");
    // The configuration is created holding only the section and the version line, with CRLF line
    // ends.
    EXPECT_EQ(folder.Read("tesvo_cc.ini"), "[System]\r\nVersion=1.0.2\r\n");
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("Label_Version"))->text(), QStringLiteral("Ver1.0.2"));
    // The filter watchdog timer starts at load, while the monitor's timer stays off until its page
    // is opened.
    EXPECT_TRUE(form->System().Timer_Filter.isActive());
    EXPECT_FALSE(form->Monitor().Timer_GetSystem.isActive());
}

// The version line is rewritten in place and the other keys keep their position and value.
TEST_F(StartupTest, InstalledFolderOpensSilentlyAndUpdatesAnOldVersion) {
    folder.Write("tesvo_cc.so", "MZ");
    folder.Write("tesvo_cc.ini", "[System]\r\nVersion=0.9.9\r\nIsTesvoCom=1\r\n");
    EXPECT_EQ(Start(""), Outcome::ShowWindow);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(folder.Read("tesvo_cc.ini"), "[System]\r\nVersion=1.0.2\r\nIsTesvoCom=1\r\n");
    EXPECT_EQ(form->CurrentPage(), 0);
}

// A configuration file that is a pipe or a link never holds start-up and is named as unusable.
TEST_F(StartupTest, AConfigurationFileThatIsNoRegularFileIsReported) {
    folder.Write("tesvo_cc.so", "MZ");
    for (const bool fifo : {true, false}) {
        // mkfifo and symlink both fail on an existing path, so the previous round's file is
        // removed first.
        std::filesystem::remove(folder.File("tesvo_cc.ini"));
        ASSERT_EQ(fifo ? mkfifo(folder.File("tesvo_cc.ini").c_str(), 0600)
                       : symlink("/dev/zero", folder.File("tesvo_cc.ini").c_str()),
                  0);
        dialogs.shown.clear();
        form.reset();
        EXPECT_EQ(Start(""), Outcome::ShowWindow);
        // Streaming the flag tags a failure with 1 for the pipe round and 0 for the link round.
        ASSERT_EQ(dialogs.shown.size(), 1u) << fifo;
        EXPECT_EQ(dialogs.shown[0].icon, platform::MessageIcon::Warning);
        EXPECT_TRUE(dialogs.shown[0].text.starts_with("配置文件无法读取")) << dialogs.shown[0].text;
        EXPECT_NE(dialogs.shown[0].text.find("不是普通文件"), std::string::npos) << dialogs.shown[0].text;
    }
}

// The instance check comes before any file work, so the configuration is never created.
TEST_F(StartupTest, SecondInstanceIsRefused) {
    shell.anotherInstance = true;
    EXPECT_EQ(Start(""), Outcome::EndProgram);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "TesvoCC防御系统 已经在运行...");
    EXPECT_EQ(dialogs.shown[0].icon, platform::MessageIcon::Warning);
    EXPECT_EQ(dialogs.shown[0].title, "TesvoCC防御系统");
    EXPECT_FALSE(folder.Exists("tesvo_cc.ini"));
}

// Only the exact lower-case "/s" and "/d" select a mode; case changes, trailing text, combined
// switches and the dash form all fall through to a normal start.
TEST_F(StartupTest, OnlyTheExactSwitchesAreModes) {
    folder.Write("tesvo_cc.so", "MZ");
    for (const char* arguments : {"/S", "/s ", "/s x", "/D", "/d /s", "-s"}) {
        // Cleared each round so the check sees only this round's started processes.
        shell.started.clear();
        EXPECT_EQ(Start(arguments), Outcome::ShowWindow) << arguments;
        EXPECT_TRUE(shell.started.empty()) << arguments;  // nothing was installed
    }
}

// Uninstall mode ends before the missing-file checks, so an empty folder shows no box.
TEST_F(StartupTest, UninstallModeEndsWithoutWindow) {
    EXPECT_EQ(Start("/d"), Outcome::EndProgram);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_FALSE(form->isVisible());
}

TEST_F(StartupTest, InstallModeWithoutAclToolWarnsAndStillSwitchesOnAndRestarts) {
    folder.Write("tesvo_cc.so", "MZ");
    const testing_support::RestartStandIn restart(
        folder, testing_support::RestartStandIn::Touch(folder, "restarted"));
    EXPECT_EQ(Start("/s"), Outcome::ShowWindow);
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown[0].text, "文件夹权限失败，可能需要手动设置");
    EXPECT_EQ(dialogs.shown[0].icon, platform::MessageIcon::Warning);
    EXPECT_FALSE(folder.Exists("log"));
    // With the permission tool absent nothing is started through the shell, yet the restart still
    // runs and the switch is stored as on.
    EXPECT_TRUE(shell.started.empty());
    EXPECT_TRUE(folder.Exists("restarted"));  // waited for, before the window opens
    EXPECT_NE(folder.Read("tesvo_cc.ini").find("IsTesvoCom=1\r\n"), std::string::npos);
}

TEST_F(StartupTest, InstallModeSetsPermissionsQuotedAndKeepsTheToolForTheNextInstall) {
    folder.Write("tesvo_cc.so", "MZ");
    folder.Write("cacls", "tool");
    const testing_support::RestartStandIn restart(folder, "true");
    EXPECT_EQ(Start("/s"), Outcome::ShowWindow);
    const std::string root = folder.Path();
    ASSERT_EQ(shell.started.size(), 2u);
    // Each path is quoted so a folder name with spaces stays one argument; the root gets read
    // rights recursively, the log folder change rights.
    EXPECT_EQ(shell.started[0].commandLine, "\"" + root + "/cacls\" \"" + root + "\" /t /e /p everyone:r");
    EXPECT_EQ(shell.started[0].style, platform::WindowStyle::Hidden);
    EXPECT_EQ(shell.started[1].commandLine,
              "\"" + root + "/cacls\" \"" + root + "/log\" /t /e /p everyone:c");
    // The shell records its pauses in order: 500 ms after the first tool run, 200 ms after the
    // second.
    EXPECT_EQ(shell.pauses, (std::vector<int>{500, 200}));
    EXPECT_TRUE(folder.Exists("log"));
    EXPECT_TRUE(folder.Exists("cacls"));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(StartupTest, InstallModeReportsAFailedRestartAlone) {
    folder.Write("tesvo_cc.so", "MZ");
    folder.Write("tesvo_cc.ini", "[System]\r\nVersion=1.0.2\r\n");
    const testing_support::RestartStandIn restart(folder, "false");
    EXPECT_EQ(Start("/s"), Outcome::ShowWindow);
    ASSERT_EQ(dialogs.shown.size(), 2u);  // the missing tool, then the restart's failure alone
    // rfind with a start position of 0 can only match at the front, so this is a starts-with test.
    EXPECT_EQ(dialogs.shown[1].text.rfind("重启IIS失败：", 0), 0u) << dialogs.shown[1].text;
    EXPECT_NE(dialogs.shown[1].text.find("退出码 1"), std::string::npos) << dialogs.shown[1].text;
    EXPECT_EQ(dialogs.shown[1].icon, platform::MessageIcon::None);
}

TEST_F(StartupTest, WindowSnapsBackToItsFixedSize) {
    Start("");
    form->resize(800, 600);
    // The window returns to its fixed 673 by 441 size whatever size is requested.
    EXPECT_EQ(form->size(), QSize(673, 441));
}

}  // namespace
