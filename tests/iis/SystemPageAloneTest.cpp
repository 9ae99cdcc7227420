/*
 * Drives iis::SystemPage on a bare QWidget, without the main window around it. Each test writes
 * the settings file and an empty metabase file into a temporary folder, then constructs the page
 * from the settings reader, program paths, a file metabase, a fake shell, the scripted dialogs and
 * a command runner. It calls Build before Load or any click, finds the widgets under the area by
 * object name, and checks their state and text. The last test also publishes a list of locked
 * clients and follows the LockedDialog that the notes link opens, through refreshes and closing.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QWidget>
#include <ctime>
#include <string>

#include "iis/LockedDialog.h"
#include "ui/QtActiveLabel.h"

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
    // Looks up a child of the area by object name, so each lookup sees the widgets that Build put
    // there.
    template <typename T>
    T* Find(const char* name) const {
        return testing_support::FindWidget<T>(area, name);
    }

    // Declared before the reader, which takes a path inside this folder; members are built in
    // declaration order and torn down in reverse.
    testing_support::TempFolder folder{"program"};
    // Built before any test writes the file. The dry-run test rewrites the file between Load calls
    // on one page, so each Load must take its values from the file as it stands at that moment.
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
    // Connected after Build but before Load, so a status request made during Load is counted;
    // exactly one is expected.
    QObject::connect(&page, &iis::SystemPage::statusShown, &page, [&] { ++monitorAsked; });
    page.Load();
    EXPECT_FALSE(Find<QCheckBox>("Check_SysStatus")->isChecked());
    EXPECT_EQ(Find<QCheckBox>("Check_SysStatus")->text(), QStringLiteral("系统已关闭"));
    EXPECT_FALSE(Find<QPushButton>("Cmd_Repair")->isHidden());
    EXPECT_EQ(monitorAsked, 1);
}

TEST_F(SystemPageAloneTest, DryRunIsSaidBesideTheSwitchWhileTheDefenseIsOn) {
    folder.Write("metabase.txt", "");
    const platform::ProgramPaths paths(folder.Path());
    platform::posix::FileMetabase metabase{folder.File("metabase.txt"), folder.Path()};
    testing_support::FakeShell shell{folder.Path()};
    const auto restarts = platform::CreateCommandRunner(folder.Path(), platform::RestartLimits());
    iis::SystemPage page(ini, paths, metabase, shell, dialogs, *restarts, [] { return 52; });
    page.Build(&area);
    const struct {
        const char* keys;
        bool shown;
    } cases[] = {
        {"[System]\r\nIsTesvoCom=1\r\n[CCFireWall]\r\nCCLogOnlyFlag=1\r\n", true},
        {"[System]\r\nIsTesvoCom=1\r\n[CCFireWall]\r\nCCLogOnlyFlag=0\r\n", false},
        {"[System]\r\nIsTesvoCom=1\r\n", false},
        // Switched off, nothing is tried: the repair button stands in the label's place.
        {"[System]\r\nIsTesvoCom=0\r\n[CCFireWall]\r\nCCLogOnlyFlag=1\r\n", false},
    };
    // One page is loaded again for each case without being rebuilt, so the label must follow the
    // flags both ways, hiding as well as showing.
    for (const auto& c : cases) {
        folder.Write("tesvo_cc.ini", c.keys);
        page.Load();
        // Streaming the keys names the failing case in the message.
        EXPECT_EQ(!Find<QLabel>("Label_DryRun")->isHidden(), c.shown) << c.keys;
        if (c.shown) {
            EXPECT_EQ(Find<QLabel>("Label_DryRun")->text(), QStringLiteral("试运行中"));
        }
    }
}

// A list as the component publishes it, fresh and of a live process (this one).
std::string PublishedList(int entries, int unlisted) {
    // The header comes first. This process's id and the current time make the list look fresh and
    // from a live process; then come the listed and unlisted counts, and a blank line before the
    // entries.
    std::string text =
        "ServerPid=" + std::to_string(::getpid()) + "\r\nUpdatedAt=" + std::to_string(std::time(nullptr)) +
        "\r\nListed=" + std::to_string(entries) + "\r\nUnlisted=" + std::to_string(unlisted) + "\r\n\r\n";
    for (int i = 0; i < entries; ++i) {
        text += "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                std::to_string(i % 256) + "\tCCServerPower\twww.example.com/p" + std::to_string(i) +
                ".html\t" + std::to_string(60 + i % 60) + "\r\n";
    }
    return text;
}

TEST_F(SystemPageAloneTest, TheLinkUnderTheNotesOpensTheListOfLockedClients) {
    folder.Write("tesvo_cc.ini", "[System]\r\nIsTesvoCom=1\r\n");
    folder.Write("metabase.txt", "");
    folder.Write("tesvo_cc.locked", PublishedList(10000, 25));
    const platform::ProgramPaths paths(folder.Path());
    platform::posix::FileMetabase metabase{folder.File("metabase.txt"), folder.Path()};
    testing_support::FakeShell shell{folder.Path()};
    const auto restarts = platform::CreateCommandRunner(folder.Path(), platform::RestartLimits());
    iis::SystemPage page(ini, paths, metabase, shell, dialogs, *restarts, [] { return 52; });
    page.Build(&area);
    EXPECT_EQ(Find<ui::QtActiveLabel>("Label_Locked")->text(), QStringLiteral("查看当前锁定的IP"));
    // The click creates and shows the dialog; LockedView then returns it.
    page.Label_Locked_Click();
    iis::LockedDialog* view = page.LockedView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(view->Timer_Refresh.isActive()) << "refreshed while shown";

    auto* table = testing_support::FindWidget<QTableView>(*view, "Table_Locked");
    const QAbstractItemModel& model = *table->model();
    ASSERT_EQ(model.rowCount(), 10000);
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("剩余秒数"));
    const struct {
        int row;
        const char* address;
        const char* page;
        const char* seconds;
    } rows[] = {{0, "10.0.0.0", "www.example.com/p0.html", "60"},
                {9999, "10.0.39.15", "www.example.com/p9999.html", "99"}};
    for (const auto& r : rows) {
        EXPECT_EQ(model.index(r.row, 0).data().toString(), QString::fromLatin1(r.address));
        EXPECT_EQ(model.index(r.row, 1).data().toString(), QStringLiteral("CCServerPower"));
        EXPECT_EQ(model.index(r.row, 2).data().toString(), QString::fromLatin1(r.page));
        EXPECT_EQ(model.index(r.row, 3).data().toString(), QString::fromLatin1(r.seconds));
    }
    auto* summary = testing_support::FindWidget<QLabel>(*view, "Label_LockedSummary");
    // The total is listed plus unlisted: 10000 + 25 = 10025.
    EXPECT_EQ(summary->text(), QStringLiteral("当前共锁定 10025 个IP。其中 25 个未列出（名单已满）。"));

    // The next list moves the selected client to another row: it stays selected there.
    table->selectionModel()->select(model.index(5, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    std::string next = PublishedList(10000, 0);
    next.erase(next.find("10.0.0.0\t"), next.find("10.0.0.1\t") - next.find("10.0.0.0\t"));
    folder.Write("tesvo_cc.locked", next);
    view->RefreshList();
    ASSERT_EQ(model.rowCount(), 9999);
    ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows().front().row(), 4);
    // Unban stays enabled because the selection survived the refresh.
    EXPECT_TRUE(testing_support::FindWidget<QPushButton>(*view, "Cmd_Unban")->isEnabled());

    // A list that is no more fresh (the component stopped): no rows, and the reason.
    folder.Write("tesvo_cc.locked", "ServerPid=" + std::to_string(::getpid()) +
                                        "\r\nUpdatedAt=1000\r\nListed=0\r\nUnlisted=0\r\n\r\n");
    // UpdatedAt=1000 lies far in the past, so the list is no longer fresh even though the pid is
    // live.
    view->RefreshList();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(summary->text().startsWith(QStringLiteral("防御组件没有在运行")))
        << summary->text().toStdString();
    EXPECT_FALSE(testing_support::FindWidget<QPushButton>(*view, "Cmd_Unban")->isEnabled());
    view->close();
    // Closing the dialog ends its periodic refresh.
    EXPECT_FALSE(view->Timer_Refresh.isActive());
}

}  // namespace
