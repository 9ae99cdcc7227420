// The console's side of the operations on a running defense, against a real Apache on loopback:
// the view of locked clients and its unban, and "tesvocc /locked" and "/unban" run as programs.
#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "defense/apache/ApacheTest.h"
#include "defense/apache/OperatedServer.h"
#include "iis/LockedDialog.h"
#include "support/ChildProcess.h"
#include "support/FindWidget.h"
#include "support/TempFolder.h"
#include "support/VirtualDisplay.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::Get;
using testing_support::LockOut;
using testing_support::OperatedServer;

// Lets the window's timers run until `done` holds (at most 10 s).
bool Until(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

int RowOf(const QAbstractItemModel& model, const QString& address) {
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.index(row, 0).data().toString() == address) {
            return row;
        }
    }
    return -1;
}

class OperateConsoleTest : public testing_support::ApacheTest {};

TEST_F(OperateConsoleTest, TheViewListsLockedClientsAndUnbansTheSelectedOnes) {
    OperatedServer server;
    ASSERT_TRUE(server.Server().Running());
    for (const char* client : {"127.0.0.21", "127.0.0.22", "127.0.0.23"}) {
        LockOut(server.Port(), client);
    }
    iis::LockedDialog view(server.Program().Path(), nullptr);
    view.show();
    auto* table = testing_support::FindWidget<QTableView>(view, "Table_Locked");
    const QAbstractItemModel& model = *table->model();
    ASSERT_TRUE(Until([&] { return model.rowCount() == 3; })) << model.rowCount();
    const int row = RowOf(model, QStringLiteral("127.0.0.21"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(model.index(row, 1).data().toString(), QStringLiteral("CCServerPower"));
    EXPECT_EQ(model.index(row, 2).data().toString(), QStringLiteral("127.0.0.1/a.html"));
    EXPECT_GT(model.index(row, 3).data().toString().toInt(), 50);
    EXPECT_NE(
        testing_support::FindWidget<QLabel>(view, "Label_LockedSummary")->text().toStdString().find("3 个IP"),
        std::string::npos);

    auto* unban = testing_support::FindWidget<QPushButton>(view, "Cmd_Unban");
    EXPECT_FALSE(unban->isEnabled()) << "nothing selected";
    for (const char* client : {"127.0.0.21", "127.0.0.23"}) {
        table->selectionModel()->select(model.index(RowOf(model, QString::fromLatin1(client)), 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // A refresh keeps the selection, even if the rows moved.
    view.RefreshList();
    ASSERT_EQ(table->selectionModel()->selectedRows().size(), 2);
    ASSERT_TRUE(unban->isEnabled());
    unban->click();
    EXPECT_FALSE(unban->isEnabled()) << "one unban at a time";
    auto* summary = testing_support::FindWidget<QLabel>(view, "Label_LockedSummary");
    ASSERT_TRUE(Until([&] { return summary->text().contains(QStringLiteral("已解除锁定 2 个IP")); }))
        << summary->text().toStdString();
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(RowOf(model, QStringLiteral("127.0.0.22")), 0);

    EXPECT_EQ(Get(server.Port(), "/a.html", "127.0.0.21").status, 200);
    EXPECT_EQ(Get(server.Port(), "/a.html", "127.0.0.23").status, 200);
    EXPECT_EQ(Get(server.Port(), "/a.html", "127.0.0.22").status, 429) << "not selected, still locked";
    EXPECT_EQ(server.Server().CountInErrorLog("TCC0500"), 2u);
}

// The real console program, copied into the program folder it then serves, without a display.
class ConsoleProgram {
public:
    explicit ConsoleProgram(const std::string& folder) : path_(folder + "/tesvocc") {
        fs::copy_file(TESVO_CONSOLE_PATH, path_, fs::copy_options::overwrite_existing);
    }
    struct Outcome {
        int status;
        std::string output;
    };
    Outcome Run(const std::vector<std::string>& arguments) const {
        std::vector<std::string> command{path_};
        command.insert(command.end(), arguments.begin(), arguments.end());
        ChildProcess child(command, testing_support::VirtualDisplay::NoDisplay());
        const int status = child.Wait(20000);
        return {status, child.Output()};
    }

private:
    std::string path_;
};

TEST_F(OperateConsoleTest, LockedAndUnbanFromTheCommandLine) {
    {
        // No component publishes into this folder.
        const testing_support::TempFolder idle("idle");
        const auto none = ConsoleProgram(idle.Path()).Run({"/locked"});
        EXPECT_EQ(none.status, 1);
        EXPECT_NE(none.output.find("防御组件没有在运行"), std::string::npos) << none.output;
    }
    OperatedServer server;
    ASSERT_TRUE(server.Server().Running());
    LockOut(server.Port(), "127.0.0.31");
    server.ListWhen([](const auto& l) { return testing_support::Lists(l, "127.0.0.31"); });
    const ConsoleProgram console(server.Program().Path());

    const auto locked = console.Run({"/locked"});
    EXPECT_EQ(locked.status, 0) << locked.output;
    EXPECT_NE(locked.output.find("127.0.0.31\tCCServerPower\t127.0.0.1/a.html\t"), std::string::npos)
        << locked.output;

    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    } cases[] = {
        {{"/unban", "127.0.0.31"}, 0, "已解除锁定：127.0.0.31"},
        {{"/unban", "127.0.0.31"}, 1, "该地址目前没有被锁定：127.0.0.31"},
        {{"/unban", "no.such.address"}, 1, "不是有效的IP地址"},
    };
    for (const auto& c : cases) {
        const auto outcome = console.Run(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << c.arguments.back() << ": " << outcome.output;
        EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
    }
    EXPECT_EQ(Get(server.Port(), "/a.html", "127.0.0.31").status, 200);
}

}  // namespace
