#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QWidget>

#include "config/IniReader.h"
#include "iis/SystemPage.h"
#include "platform/ProgramPaths.h"
#include "platform/WebServerControl.h"
#include "platform/posix/FileMetabase.h"
#include "support/FakeShell.h"
#include "support/FindWidget.h"
#include "support/ScriptedDialogs.h"
#include "support/TempFolder.h"

namespace {

// The system page on a bare widget with its settings reader, without the window around it.
class SystemPageAloneTest : public ::testing::Test {
protected:
    template <typename T>
    T* Find(const char* name) const {
        return testing_support::FindWidget<T>(area, name);
    }

    testing_support::TempFolder folder{"program"};
    config::IniReader ini{folder.File("tesvo_cc.ini")};
    testing_support::ScriptedDialogs dialogs;
    QWidget area;
};

TEST_F(SystemPageAloneTest, TheSystemPageShowsTheSwitchAndAsksForTheMonitor) {
    folder.Write("tesvo_cc.ini", "[System]\r\nIsTesvoCom=0\r\n");
    folder.Write("metabase.txt", "");
    const platform::ProgramPaths paths(folder.Path());
    platform::posix::FileMetabase metabase{folder.File("metabase.txt"), folder.Path()};
    testing_support::FakeShell shell{folder.Path()};
    const auto restarts = platform::CreateCommandRunner(folder.Path(), platform::RestartLimits());
    iis::SystemPage page(ini, paths, metabase, shell, dialogs, *restarts, [] { return 52; });
    page.Build(&area);
    int monitorAsked = 0;
    QObject::connect(&page, &iis::SystemPage::statusShown, &page, [&] { ++monitorAsked; });
    page.Load();
    EXPECT_FALSE(Find<QCheckBox>("Check_SysStatus")->isChecked());
    EXPECT_EQ(Find<QCheckBox>("Check_SysStatus")->text(), QStringLiteral("系统已关闭"));
    EXPECT_FALSE(Find<QPushButton>("Cmd_Repair")->isHidden());
    EXPECT_EQ(monitorAsked, 1);
}

}  // namespace
