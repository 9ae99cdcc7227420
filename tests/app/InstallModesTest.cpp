// The unattended modes over a real metabase store in a temporary program folder.
#include <filesystem>

#include "app/FormFixture.h"
#include "platform/posix/FileMetabase.h"

namespace {

using Outcome = app::FormMain::LoadOutcome;

class InstallModesTest : public ::testing::Test {
protected:
    testing_support::TempFolder folder{"modes"};
    testing_support::FakeShell shell{folder.Path()};
    testing_support::ScriptedDialogs dialogs;
    platform::posix::FileMetabase store{folder.File("metabase.txt"), folder.Path()};
    std::unique_ptr<app::FormMain> form;

    void SetUp() override {
        folder.Write("tesvo_cc.dll", "MZ");
        folder.Write("tesvo_cc.ini", "[System]\r\nVersion=1.0.2\r\nIsTesvoCom=0\r\n");
    }

    Outcome Start(const std::string& arguments) {
        shell.arguments = arguments;
        form = std::make_unique<app::FormMain>(app::AppServices{shell, dialogs, &store});
        return form->Form_Load();
    }

    void WriteLoadOrder(std::string_view order) {
        folder.Write("metabase.txt", "[W3SVC/Filters]\nFilterLoadOrder = \"" + std::string(order) + "\"\n");
    }
    std::string LoadOrder() {
        return *store.Bind("IIS://LocalHost/W3SVC/Filters").value()->Get("FilterLoadOrder");
    }
};

TEST_F(InstallModesTest, UninstallRemovesTheNameSilently) {
    for (const auto& [before, after] : {std::pair{"A,tesvo_cc,B", "A,B"}, {"A,B", "A,B"}, {"", ""}}) {
        WriteLoadOrder(before);
        EXPECT_EQ(Start("/d"), Outcome::EndProgram);
        EXPECT_EQ(LoadOrder(), after);
        EXPECT_TRUE(dialogs.shown.empty()) << before;
        EXPECT_FALSE(form->isVisible());
    }
}

TEST_F(InstallModesTest, UninstallReportsAFailedWrite) {
    WriteLoadOrder("tesvo_cc");
    std::filesystem::permissions(folder.File("metabase.txt"), std::filesystem::perms::owner_read);
    EXPECT_EQ(Start("/d"), Outcome::EndProgram);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text.rfind("ApiUnloadFilter:元数据库文件", 0), 0u) << dialogs.shown[0].text;
    EXPECT_EQ(dialogs.shown[0].icon, platform::MessageIcon::None);
    EXPECT_EQ(LoadOrder(), "tesvo_cc");
}

TEST_F(InstallModesTest, InstallRegistersSwitchesOnAndRestarts) {
    for (const auto& [before, after] : {std::pair{"A", "A,tesvo_cc"}, {"tesvo_cc", "tesvo_cc"}}) {
        WriteLoadOrder(before);
        folder.Write("tesvo_cc.ini", "[System]\r\nVersion=1.0.2\r\nIsTesvoCom=0\r\n");
        shell.started.clear();
        EXPECT_EQ(Start("/s"), Outcome::ShowWindow);
        EXPECT_EQ(LoadOrder(), after);
        EXPECT_NE(folder.Read("tesvo_cc.ini").find("IsTesvoCom=1\r\n"), std::string::npos);
        ASSERT_FALSE(shell.started.empty());
        EXPECT_EQ(shell.started.back().commandLine, "cmd.exe  /c iisreset");
    }
}

TEST_F(InstallModesTest, InstallOverAnUnreachableStoreStillSwitchesOn) {
    folder.Write("metabase.txt", "not a metabase\n");
    EXPECT_EQ(Start("/s"), Outcome::ShowWindow);
    // The registration's failure is not shown: the switch's write cleared it.
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"文件夹权限失败，可能需要手动设置"});
    EXPECT_NE(folder.Read("tesvo_cc.ini").find("IsTesvoCom=1\r\n"), std::string::npos);
    EXPECT_EQ(folder.Read("metabase.txt"), "not a metabase\n");
}

}  // namespace
