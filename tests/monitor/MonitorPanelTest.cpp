/*
 * Drives the monitor as a widget panel: a MonitorPanel on a bare frame inside a window, fed by
 * FakeCounters and FakeRunner. Its timer is ticked one tick at a time through the Qt event loop.
 * Tests find widgets by object name and check labels, colours, layout, the pause button, the
 * refresh-tool offer and the chart title. The last test drives a standalone ucHistogram and
 * compares its off-screen surface with what it shows.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "monitor/MonitorFakes.h"
#include "monitor/MonitorPanel.h"
#include "monitor/ucHistogram.h"
#include "support/FakeShell.h"
#include "support/ScriptedDialogs.h"
#include "support/TempFolder.h"

namespace {

using platform::CommandStatus;
using testing_support::Total;

class MonitorPanelTest : public ::testing::Test {
protected:
    // The monitor alone, on a bare frame with a share label of its own, as the window builds it.
    MonitorPanelTest() {
        // With one processor, SetLoads' percentages are the whole machine's.
        counters.processorCount = 1;
        counters.raw = {{Total(12, 30, 5 << 20)}};
        // One ESTABLISHED and one TIME_WAIT row: 2, 1 and 0 in the TCP labels.
        runner.nextOutput = "TCP a ESTABLISHED\r\nTCP b TIME_WAIT\r\n";
        SetLoads(0, 0);
        // The frame's geometry is what the layout tests measure against, including the farm lines
        // that must sit right of it.
        frame = new QGroupBox(&window);
        frame->setGeometry(0, 48, 417, 329);
        // The share label belongs to the window, not the frame, and the panel writes it by
        // reference.
        auto* share = new QLabel(QStringLiteral("Tesvo精品软件"), &window);
        share->setObjectName(QStringLiteral("Label_LeftBottom"));
        panel = new monitor::MonitorPanel(frame, share, shell, dialogs, runner, counters);
        // What the window's start-up does for the monitor.
        panel->HideSetWmi();
        panel->Cycle().InitCpuSampling();
        panel->Cycle().CreateCpuSampler();
        panel->Cycle().ResetIisCounters();
    }

    void SetLoads(std::int32_t total, std::int32_t iis) {
        now += 1'000'000;
        idle += (100 - total) * 10'000;
        processTime += iis * 10'000;
        counters.systemTime = now;
        counters.idleTime = idle;
        // Only inetinfo is listed, as a server before 2003 would sample.
        counters.processes = {{{"inetinfo", processTime, static_cast<double>(now)}}};
    }

    // Lets Timer_GetSystem tick exactly once, as the event loop would a second later; the timer
    // is left stopped.
    void TickOnce() {
        QTimer& timer = panel->Timer_GetSystem;
        // Slots run in connection order, so the panel's tick handler, connected earlier, runs
        // before this stopper halts the timer.
        const auto stopper = QObject::connect(&timer, &QTimer::timeout, &timer, [&timer] { timer.stop(); });
        timer.start(1);
        QElapsedTimer waited;
        waited.start();
        // The 10-second bound only guards against a hang if the timeout never fires.
        while (timer.isActive() && waited.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        QObject::disconnect(stopper);
        // start(1) replaced the interval, so it is put back to the one-second period a resumed
        // timer uses.
        timer.setInterval(1000);
    }

    QString Text(const char* name) const {
        // findChild searches recursively, so labels inside the frame and labels on the window are
        // both found.
        return window.findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
    QPushButton* Button(const char* name) const {
        return window.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    monitor::ucHistogram* Chart() const {
        return window.findChild<monitor::ucHistogram*>(QStringLiteral("ucCpu"));
    }

    testing_support::TempFolder folder{"program"};
    // folder is declared first, so its path exists before shell is built.
    testing_support::FakeShell shell{folder.Path()};
    testing_support::ScriptedDialogs dialogs;
    testing_support::FakeRunner runner;
    testing_support::FakeCounters counters;
    // Members are destroyed in reverse order, so the window and the widgets it owns go before the
    // fakes they read.
    QWidget window;
    QGroupBox* frame = nullptr;
    monitor::MonitorPanel* panel = nullptr;
    std::int64_t now = 100'000'000;
    std::int64_t idle = 0;
    double processTime = 1'000'000;
};

TEST_F(MonitorPanelTest, StartUpLaysOutTheMonitorIdle) {
    EXPECT_FALSE(panel->Timer_GetSystem.isActive());
    EXPECT_FALSE(Button("Cmd_SetWMI")->isVisibleTo(frame));
    EXPECT_EQ(Button("Cmd_CtrlTimer")->text(), QStringLiteral("暂停"));
    EXPECT_EQ(Button("Cmd_CtrlTimer")->geometry(), QRect(360, 136, 41, 25));
    EXPECT_EQ(Text("Label_CurrTcpNumber"), QStringLiteral("0"));
    EXPECT_EQ(Text("Label_ShowTitle"), QStringLiteral("IIS的CPU使用曲线图"));
    EXPECT_EQ(Text("Label_Full100"), QStringLiteral("100"));
    EXPECT_EQ(Chart()->parentWidget(), frame);
    EXPECT_EQ(Chart()->geometry(), QRect(32, 168, 369, 121));
    // The one-pixel frame leaves 367 × 119 inside.
    EXPECT_EQ(Chart()->contentsRect().size(), QSize(367, 119));
    EXPECT_EQ(Chart()->GridTickHorizontal(), 2);
    EXPECT_EQ(Chart()->WriteProperties().keys(), QStringList{QStringLiteral("GridTickHorizontal")});
    // Steps are in twips: a point every 57, a vertical grid line every 112, a horizontal one every
    // 446.
    EXPECT_EQ(Chart()->Model().StepX(), 57);
    EXPECT_EQ(Chart()->Model().GridStepX(), 112);
    EXPECT_EQ(Chart()->Model().GridStepY(), 446);
    EXPECT_EQ(Chart()->Model().NextSlot(), 1);  // nothing drawn until the first sample
}

TEST_F(MonitorPanelTest, TickFillsTheLabelsAndTheChart) {
    panel->StartMonitoring();
    EXPECT_TRUE(panel->MonitorRunning());
    // The sampler's first sample fills slot 1, so this test's first load lands in slot 2.
    TickOnce();  // the process sampler's first sample
    SetLoads(25, 10);
    TickOnce();
    EXPECT_EQ(Text("Label_CurrTcpNumber"), QStringLiteral("2"));
    EXPECT_EQ(Text("Label_EmptyTcpNumber"), QStringLiteral("1"));
    EXPECT_EQ(Text("Label_HarfTcpNumber"), QStringLiteral("0"));
    EXPECT_EQ(Text("Label_CurrIISNumber"), QStringLiteral("12"));
    EXPECT_EQ(Text("Label_MaxIISNumber"), QStringLiteral("30"));
    EXPECT_EQ(Text("Label_TotalBytesTransfered"), QStringLiteral("5"));
    EXPECT_EQ(Text("Label_AllCpu"), QStringLiteral("25 %"));
    EXPECT_EQ(Text("Label_IisCpu"), QStringLiteral("10 %"));
    EXPECT_EQ(Text("Label_LeftBottom"), QStringLiteral("40.0 %"));
    // The IIS load 10 plus 3.
    EXPECT_EQ(Chart()->Model().Points()[2], 13);

    auto* full100 = window.findChild<QLabel*>(QStringLiteral("Label_Full100"));
    const QColor normal = full100->palette().color(QPalette::WindowText);
    // 98 is shown as 97, above the alarm limit of 80, so the 100 mark turns red. At 80 it goes
    // back to its first colour.
    SetLoads(100, 98);
    TickOnce();
    EXPECT_EQ(Text("Label_IisCpu"), QStringLiteral("97 %"));
    EXPECT_EQ(full100->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(Chart()->Model().Points()[3], 100);
    SetLoads(100, 80);
    TickOnce();
    EXPECT_EQ(full100->palette().color(QPalette::WindowText), normal);
}

TEST_F(MonitorPanelTest, AFarmServersStateShowsBesideTheFrameWhereNothingElseIs) {
    std::vector<QLabel*> lines;
    for (const char* name : {"Label_FarmConnected", "Label_FarmFailOpen", "Label_FarmBatch"}) {
        lines.push_back(window.findChild<QLabel*>(QString::fromLatin1(name)));
        ASSERT_NE(lines.back(), nullptr) << name;
    }
    panel->StartMonitoring();
    TickOnce();
    for (QLabel* line : lines) {
        EXPECT_FALSE(line->isVisibleTo(&window)) << "a server counting alone shows no farm";
    }
    // Every farm figure is set, down to a day of counting alone, to check that the longest texts
    // fit.
    counters.raw = {{Total(12, 30, 5 << 20, 0, 0, platform::FarmStoreState{false, 86'400, 250'000})}};
    TickOnce();
    const QList<QWidget*> others = window.findChildren<QWidget*>();
    for (QLabel* line : lines) {
        EXPECT_TRUE(line->isVisibleTo(&window));
        // In the notes' column right of the frame, whole, over no other control.
        EXPECT_GE(line->geometry().left(), frame->geometry().right());
        EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width())
            << line->text().toStdString();
        for (QWidget* other : others) {
            if (other != line && other->parentWidget() == &window && other->isVisibleTo(&window)) {
                EXPECT_FALSE(other->geometry().intersects(line->geometry()))
                    << line->text().toStdString() << " over " << other->objectName().toStdString();
            }
        }
    }
    EXPECT_EQ(lines[0]->text(), QStringLiteral("集群存储：已断开"));
    // A disconnected store is shown in red and a connected one in green.
    EXPECT_EQ(lines[0]->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(lines[1]->text(), QStringLiteral("单机计数：86400 秒"));
    EXPECT_LT(lines[0]->geometry().bottom(), lines[1]->geometry().top());
    EXPECT_LT(lines[1]->geometry().bottom(), lines[2]->geometry().top());
    counters.raw = {{Total(12, 30, 5 << 20, 0, 0, platform::FarmStoreState{true, 0, 180})}};
    TickOnce();
    EXPECT_EQ(lines[0]->text(), QStringLiteral("集群存储：已连接"));
    EXPECT_EQ(lines[0]->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    EXPECT_EQ(lines[2]->text(), QStringLiteral("批次往返：180 微秒"));
}

TEST_F(MonitorPanelTest, PauseFreezesAndResumeRestarts) {
    panel->StartMonitoring();
    Button("Cmd_CtrlTimer")->click();
    EXPECT_EQ(Button("Cmd_CtrlTimer")->text(), QStringLiteral("开始"));
    EXPECT_FALSE(panel->MonitorRunning());
    EXPECT_FALSE(panel->Timer_GetSystem.isActive());
    EXPECT_TRUE(panel->DetailedMonitoring());
    // Still the start-up text: a click refreshes nothing.
    EXPECT_EQ(Text("Label_AllCpu"), QStringLiteral("0"));  // nothing refreshed at the click

    Button("Cmd_CtrlTimer")->click();
    EXPECT_EQ(Button("Cmd_CtrlTimer")->text(), QStringLiteral("暂停"));
    EXPECT_TRUE(panel->Timer_GetSystem.isActive());

    // StartMonitoring resumes a paused monitor and puts the button's caption back.
    Button("Cmd_CtrlTimer")->click();  // paused again, then the system page is opened
    panel->StartMonitoring();
    EXPECT_EQ(Button("Cmd_CtrlTimer")->text(), QStringLiteral("暂停"));
    EXPECT_TRUE(panel->Timer_GetSystem.isActive());
}

TEST_F(MonitorPanelTest, UnavailableCountersOfferTheRefreshToolUntilItRan) {
    // With the web service reads failing, the first tick shows 0, the next "-", and only then is
    // the refresh tool offered.
    counters.raw.reset();
    panel->StartMonitoring();
    TickOnce();  // this tick fails and shows what it read
    EXPECT_EQ(Text("Label_CurrIISNumber"), QStringLiteral("0"));
    TickOnce();
    EXPECT_EQ(Text("Label_CurrIISNumber"), QStringLiteral("-"));
    ASSERT_TRUE(Button("Cmd_SetWMI")->isVisibleTo(frame));

    // No answer is scripted, so the question is answered No.
    Button("Cmd_SetWMI")->click();  // answered No: nothing runs, the offer stays
    EXPECT_EQ(dialogs.shown.back().text, "您是否要打开IIS连接数查看功能？");
    EXPECT_EQ(dialogs.shown.back().buttons, platform::MessageButtons::YesNo);
    EXPECT_TRUE(shell.started.empty());
    EXPECT_TRUE(Button("Cmd_SetWMI")->isVisibleTo(frame));

    dialogs.answers.push_back(platform::MessageAnswer::Yes);
    // A start failure is reported in a box. The button still hides and stays hidden after the next
    // tick.
    shell.startFailure = "系统找不到指定的文件。";
    Button("Cmd_SetWMI")->click();
    EXPECT_EQ(dialogs.shown.back().text, "执行出错:系统找不到指定的文件。");
    EXPECT_EQ(dialogs.shown.back().title, "TesvoCC防御系统");
    EXPECT_FALSE(Button("Cmd_SetWMI")->isVisibleTo(frame));
    TickOnce();
    EXPECT_FALSE(Button("Cmd_SetWMI")->isVisibleTo(frame));
}

TEST_F(MonitorPanelTest, RefreshToolRunsHidden) {
    dialogs.answers.push_back(platform::MessageAnswer::Yes);
    // The tool is started with its own window hidden.
    panel->Cmd_SetWMI_Click();
    ASSERT_EQ(shell.started.size(), 1u);
    EXPECT_EQ(shell.started[0].commandLine, "wmiadap.exe /f");
    EXPECT_EQ(shell.started[0].style, platform::WindowStyle::Hidden);
}

TEST_F(MonitorPanelTest, ChartTitleCanBeCompletedLater) {
    panel->SetChartTitle(QStringLiteral("IIS的CPU使用曲线图[192.0.2.7]"));
    EXPECT_EQ(Text("Label_ShowTitle"), QStringLiteral("IIS的CPU使用曲线图[192.0.2.7]"));
}

TEST_F(MonitorPanelTest, ATitleWiderThanItsLabelEndsInAVisibleEllipsis) {
    // The title is too wide for its label on purpose.
    const QString title = QStringLiteral("IIS的CPU使用曲线图[ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255]");
    panel->SetChartTitle(title);
    const QString shown = Text("Label_ShowTitle");
    // The label ends in U+2026 after whole characters, and its tooltip holds the full title.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(title.startsWith(shown.chopped(1))) << "whole characters, never half a glyph";
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("Label_ShowTitle"))->toolTip(), title);
}

TEST(ucHistogram, DrawsOffScreenAndShowsAllButTheLeftmostEightPixels) {
    monitor::ucHistogram chart;
    chart.ReadProperties({{QStringLiteral("GridTickHorizontal"), 2}});
    // Eight pixels wider than the 367 shown inside, the surface becomes 375 × 119.
    chart.resize(369, 121);
    for (int v : {50, 50, 50}) {
        chart.NextPoint(v);
    }
    const QImage surface = chart.Surface().toImage();
    ASSERT_EQ(surface.size(), QSize(375, 119));
    // Value 50 lies at y = 18 × 50 twips = 60 pixels; the curve runs from x = 2 × 57 twips on.
    EXPECT_EQ(QColor(surface.pixel(12, 60)), QColor(0, 255, 0));
    const QImage shown = chart.grab().toImage();
    // The grab adds the one-pixel frame and drops the surface's first eight columns.
    EXPECT_EQ(QColor(shown.pixel(1 + 12 - 8, 1 + 60)), QColor(0, 255, 0));
    // A grid line every 446 twips from the bottom up: one lies at 1339 twips, near row 89.
    int gridRows = 0;
    // Exactly one green row within 87 to 91 shows that the grid line was drawn once.
    for (int y = 87; y <= 91; ++y) {
        gridRows += QColor(surface.pixel(200, y)) == QColor(0, 128, 0) ? 1 : 0;
    }
    EXPECT_EQ(gridRows, 1);

    // Text and number setters both report failure instead of throwing, and a rejected value leaves
    // the old one in place.
    EXPECT_TRUE(chart.SetGridTickVertical(QStringLiteral("20")).ok());
    EXPECT_EQ(chart.GridTickVertical(), 20);
    EXPECT_FALSE(chart.SetGridTickVertical(40000).ok());
    EXPECT_FALSE(chart.SetGridTickHorizontal(QStringLiteral("many")).ok());
    EXPECT_EQ(chart.GridTickHorizontal(), 2);
}

}  // namespace
