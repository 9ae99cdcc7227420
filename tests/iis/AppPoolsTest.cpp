/*
 * Exercises iis::RecycleAppPools against a file-backed metabase, a fake shell and scripted
 * dialogs. An empty pool container succeeds without a dialog. A stopped pool among three is
 * reported once, as a warning, while the other two still recycle. A store file that was never
 * written is reported as an error naming the missing file.
 */
#include "iis/AppPools.h"

#include <gtest/gtest.h>

#include "platform/posix/FileMetabase.h"
#include "support/FakeShell.h"
#include "support/ScriptedDialogs.h"
#include "support/TempFolder.h"

namespace {

using testing_support::FakeShell;
using testing_support::ScriptedDialogs;
using testing_support::TempFolder;

class AppPoolsTest : public ::testing::Test {
protected:
    TempFolder folder{"pools"};
    platform::posix::FileMetabase store{folder.File("metabase.txt"), folder.Path()};
    FakeShell shell{folder.Path()};
    ScriptedDialogs dialogs;

    // How many times the store recycled the named pool under W3SVC/AppPools.
    int Recycled(std::string_view pool) { return store.RecycleCount("W3SVC/AppPools/" + std::string(pool)); }
};

TEST_F(AppPoolsTest, NoPoolsIsASuccess) {
    folder.Write("metabase.txt", "[W3SVC/AppPools]\n");
    EXPECT_TRUE(iis::RecycleAppPools(store, shell, dialogs));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(AppPoolsTest, AStoppedPoolAmongThreeIsReportedOnceAndTheOthersRecycle) {
    // First has no AppPoolState but a ReloadCommand of true; Stopped is stopped; Last is started
    // and has no command.
    folder.Write("metabase.txt",
                 "[W3SVC/AppPools]\n[W3SVC/AppPools/First]\nReloadCommand = true\n[W3SVC/AppPools/Stopped]\n"
                 "AppPoolState = Stopped\n[W3SVC/AppPools/Last]\nAppPoolState = Started\n");
    EXPECT_FALSE(iis::RecycleAppPools(store, shell, dialogs));
    EXPECT_EQ(Recycled("First"), 1);
    EXPECT_EQ(Recycled("Last"), 1);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "应用错误：应用程序池“Stopped”已停止，无法回收。");
    EXPECT_EQ(dialogs.shown[0].icon, platform::MessageIcon::Warning);
    EXPECT_EQ(shell.yields, 5);  // before, between the three pools, after
}

TEST_F(AppPoolsTest, UnreachableContainerIsReported) {
    // No metabase.txt has been written, so the store cannot be read and the only dialog names the
    // missing file.
    EXPECT_FALSE(iis::RecycleAppPools(store, shell, dialogs));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text.rfind("应用错误：找不到元数据库文件", 0), 0u) << dialogs.shown[0].text;
}

}  // namespace
