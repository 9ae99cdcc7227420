/*
 * Drives the main form through the fixture's Start, Find, Press and Click helpers and checks
 * navigation: which page frame is visible, which left-menu shape carries the selected fill, the
 * menu laid out in 48-pixel steps, the site links routed through the fake shell, and moving the
 * window. The drag tests take a child object named "WindowDrag" as the sign that the form is
 * following the pointer itself, and end a drag with a synthetic button release followed by a flush
 * of deferred deletions. Switching between pages 1 and 6 checks the monitor's detail flag while
 * its system timer keeps running.
 */
#include <QLabel>
#include <QTextDocument>

#include "app/AppTexts.h"
#include "app/FormFixture.h"
#include "app/FormMain.h"
#include "common/VendorSite.h"
#include "monitor/MonitorPanel.h"
#include "ui/QtDragWindow.h"
#include "ui/QtMenuColors.h"
#include "ui/QtShape.h"
#include "ui/QtText.h"

namespace {

class NavigationTest : public testing_support::FormFixture {
protected:
    // Every page index is checked, so a page left visible by an earlier choice fails just as a
    // missing one does.
    void ExpectOnlyVisiblePage(int index) {
        for (int i = 0; i < app::FormMain::kPageCount; ++i) {
            EXPECT_EQ(form->PictureSet(i)->isVisible(), i == index) << "page " << i;
        }
    }
    // Every entry keeps the same grey border; only the fill tells the chosen index
    // (MenuSelectedBack) from the others (the plain light colour).
    void ExpectHighlight(int index) {
        for (int i = 0; i < app::FormMain::kPageCount; ++i) {
            EXPECT_EQ(form->Shape_MenuLeft(i)->BorderColor(), QColor(224, 224, 224)) << i;
            EXPECT_EQ(form->Shape_MenuLeft(i)->FillColor(),
                      i == index ? ui::MenuSelectedBack() : QColor(241, 245, 248))
                << i;
        }
    }
};

TEST_F(NavigationTest, StartsOnTheIntroductionWithTheFirstEntryHighlighted) {
    Start();
    EXPECT_EQ(form->CurrentPage(), 0);
    ExpectOnlyVisiblePage(0);
    ExpectHighlight(0);
    EXPECT_EQ(form->windowTitle(), QString::fromStdString("TesvoCC防御系统 - " + common::VendorHost()));
    for (int i = 0; i < app::FormMain::kPageCount; ++i) {
        const auto& entry = app::texts::Menu[i];
        auto* label = form->findChild<QLabel*>(ui::Q(entry.objectName));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), ui::Q(entry.caption));
        // Entry i sits 48 pixels below entry i-1: for i = 2 the label starts at y = 80 + 96 = 176,
        // and its shape starts 8 pixels higher at 168 and is 8 pixels taller, so the shape frames
        // the label.
        EXPECT_EQ(label->geometry(), QRect(8, 80 + 48 * i, 105, 25));
        EXPECT_EQ(form->Shape_MenuLeft(i)->geometry(), QRect(8, 72 + 48 * i, 105, 33));
        EXPECT_EQ(form->PictureSet(i)->geometry(), QRect(120, 64, 553, 377));
    }
}

TEST_F(NavigationTest, ChoosingAnEntryMovesTheHighlightAndShowsOnlyItsPage) {
    Start();
    // Choosing Label_Rule first means the checks after Label_BlackList see the highlight move
    // between two later entries, not only away from the start page.
    Press(Find("Label_Rule"));
    Press(Find("Label_BlackList"));
    EXPECT_EQ(form->CurrentPage(), 4);
    ExpectOnlyVisiblePage(4);
    ExpectHighlight(4);
    // A right-button press chooses an entry as well.
    Press(Find("Label_Spider"), Qt::RightButton);
    EXPECT_EQ(form->CurrentPage(), 5);
    ExpectHighlight(5);
    // The entry already chosen stays chosen.
    Press(Find("Label_Spider"));
    ExpectOnlyVisiblePage(5);
    ExpectHighlight(5);
}

TEST_F(NavigationTest, TheLogEntryDropsDetailButKeepsTheMonitorRunning) {
    Start();
    form->SelectPage(1);
    EXPECT_TRUE(form->Monitor().DetailedMonitoring());
    EXPECT_TRUE(form->Monitor().Timer_GetSystem.isActive());
    // Page 6 clears detailed monitoring while Timer_GetSystem stays active, and coming back to
    // page 1 turns the detail on again.
    form->SelectPage(6);
    EXPECT_FALSE(form->Monitor().DetailedMonitoring());
    EXPECT_TRUE(form->Monitor().Timer_GetSystem.isActive());
    form->SelectPage(1);
    EXPECT_TRUE(form->Monitor().DetailedMonitoring());
}

TEST_F(NavigationTest, EverySiteLinkOpensTheSameAddress) {
    Start();
    // All three labels are clicked, so the fake shell must have recorded exactly three equal
    // addresses built from VendorHost.
    for (const char* name : {"Label_Logo", "Label_Link", "Label_GetUrl"}) {
        Click(Find(name));
    }
    EXPECT_EQ(shell.openedAddresses,
              std::vector<std::string>(3, "http://" + common::VendorHost() + "/?ads=tesvo_cc"));
    EXPECT_EQ(Find<QLabel>("Label_Link")->text(), QString::fromStdString(common::VendorHost()));
    // The tooltip is HTML; loading it into a QTextDocument drops the markup so only its plain
    // text, the host, is compared.
    QTextDocument tip;
    tip.setHtml(Find<QLabel>("Label_GetUrl")->toolTip());
    EXPECT_EQ(tip.toPlainText(), QString::fromStdString(common::VendorHost()));
}

// Without a window manager to hand the move to, the window follows the pointer itself until the
// button is released.
TEST_F(NavigationTest, PressesOnTheBackgroundMoveTheWindowButNotOnControls) {
    Start();
    const auto moving = [this] { return form->findChild<QObject*>(QStringLiteral("WindowDrag")) != nullptr; };
    // The release goes straight to the form, and sendPostedEvents with DeferredDelete then runs
    // pending deferred deletions, so moving() afterwards sees the helper only if it really stays.
    const auto release = [this] {
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &up);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    for (const char* name : {"Image_Top", "Label_About", "Label_About2", "PictureSet0"}) {
        // Right presses keep the drag with the program's own follower rather than a window
        // manager, so the WindowDrag child can be observed.
        Press(Find(name), Qt::RightButton);
        EXPECT_TRUE(moving()) << name;
        release();
        EXPECT_FALSE(moving()) << name;
    }
    // A press on these labels must start no drag, so no release is needed.
    for (const char* name : {"Label_AboutTitle", "Label_GetUrl"}) {
        Press(Find(name));
        EXPECT_FALSE(moving()) << name;
    }
    form->SelectPage(3);
    // On page 3 only the page's own frame starts a drag; the edit box, button, label and inner
    // frame do not, and a release is sent after each press either way.
    for (const char* name : {"Text_WhiteUrl", "Cmd_SaveWhite", "Label1", "Frame6", "PictureSet3"}) {
        Press(Find(name));
        EXPECT_EQ(moving(), std::string(name) == "PictureSet3") << name;
        release();
    }
}

// A window manager's move ends only when the left button goes up, so a right or middle drag handed
// to it would never end; those buttons move the window by the program's own means.
TEST_F(NavigationTest, OnlyALeftPressIsHandedToTheWindowManager) {
    Start();
    // Static so the lambda below can count calls without capturing anything.
    static int handedOver = 0;
    // Returning true reports the move as taken over, so the form must not start its own follower
    // for that press.
    const ui::SystemMove manager = [](QWindow*) {
        ++handedOver;
        return true;
    };
    const auto following = [this] {
        return form->findChild<QObject*>(QStringLiteral("WindowDrag")) != nullptr;
    };
    for (const auto& [button, toManager] :
         {std::pair{Qt::LeftButton, true}, {Qt::RightButton, false}, {Qt::MiddleButton, false}}) {
        // Reset on each round so the count shows this button's hand-over only.
        handedOver = 0;
        ui::DragWindow(form.get(), button, manager);
        EXPECT_EQ(handedOver, toManager ? 1 : 0) << button;
        EXPECT_EQ(following(), !toManager) << button;
        // Released with the same button that started the drag, so the follower's own end condition
        // is what is tested.
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), button, Qt::NoButton,
                       Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &up);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(following()) << button;
    }
}

TEST_F(NavigationTest, IntroductionTextsAreWrittenAtStartUp) {
    Start();
    const QString about = Find<QLabel>("Label_About")->text();
    EXPECT_TRUE(about.startsWith(QStringLiteral(
        "\n   本软件专门针对流行而头疼的CC攻击而开发,免费使用,没有任何功能限制。\n\n软件功能：\n")));
    EXPECT_TRUE(about.endsWith(
        QStringLiteral("\n\n运行环境：Windows Server 2003(IIS6.0),其余操作系统可能会有部分功能限制。")));
    // The full text has 12 line breaks; with the start, the end and one middle item checked, a
    // missing or extra item line shows up here.
    EXPECT_EQ(about.count(QLatin1Char('\n')), 12);
    EXPECT_TRUE(about.contains(
        QStringLiteral("\n  1、防御肉机、代理：自动检测通过肉机、代理对服务器发起的攻击,占用资源少；\n")));
    EXPECT_EQ(Find<QLabel>("Label_AboutTitle")->text(), QStringLiteral("欢迎使用TesvoCC防御系统"));
    EXPECT_EQ(Find<QLabel>("Label_About2")->text(), QStringLiteral("\n  欢迎使用TesvoCC防御系统！"));
    EXPECT_EQ(Find<QLabel>("Label_AboutSystem")->text(),
              QStringLiteral("简要说明:\n\n1、如果当前TCP连接数远远超出正常范围,"
                             "可能就是CC攻击；\n\n2、部分服务器可能无法获取当前IIS连接数。"));
    // This label belongs to page 1's frame, not to the introduction page's.
    EXPECT_EQ(Find("Label_AboutSystem")->parentWidget(), form->PictureSet(1));
    // Choosing the introduction again rewrites nothing.
    Find<QLabel>("Label_About2")->setText(QStringLiteral("x"));
    form->SelectPage(0);
    EXPECT_EQ(Find<QLabel>("Label_About2")->text(), QStringLiteral("x"));
}

}  // namespace
