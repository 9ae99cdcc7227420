// The system page's defense switch, its apply, repair and restart buttons, and the registration
// watchdog, on the real window over a real metabase store in a temporary program folder.
#include <QCheckBox>
#include <QCoreApplication>
#include <QPushButton>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "app/FormFixture.h"
#include "platform/posix/FileMetabase.h"
#include "support/OfflineHttpClient.h"
#include "support/RestartStandIn.h"

namespace {

using platform::MessageAnswer;
using platform::MessageIcon;

// Runs a callback whenever the program yields or shows a box, to look at the window meanwhile.
struct ProbeShell : testing_support::FakeShell {
    using FakeShell::FakeShell;
    // The base Yield runs first so the fake shell keeps its own behaviour, then the probe lets a
    // test sample the window in the middle of a long operation.
    void Yield() override {
        FakeShell::Yield();
        if (onYield) {
            onYield();
        }
    }
    std::function<void()> onYield;
};

// The box is recorded and answered by the base class first; the callback then runs while the box
// counts as open, so a test can pump events as a modal box would.
struct ProbeDialogs : testing_support::ScriptedDialogs {
    MessageAnswer Show(const std::string& text, MessageIcon icon, platform::MessageButtons buttons,
                       const std::string& title) override {
        const MessageAnswer answer = ScriptedDialogs::Show(text, icon, buttons, title);
        if (onShow) {
            onShow();
        }
        return answer;
    }
    std::function<void()> onShow;
};

// A store in which the filter is already registered after "A", a restart command succeeds, and of
// the two pools only the default one has a reload command.
constexpr std::string_view kRegistered =
    "[W3SVC]\nRestartCommand = true\n"
    "[W3SVC/Filters]\nFilterLoadOrder = \"A,tesvo_cc\"\n"
    "[W3SVC/AppPools]\n[W3SVC/AppPools/DefaultAppPool]\nReloadCommand = true\n[W3SVC/AppPools/Second]\n";

// folder is declared first because shell and store are both built from its path; services outlive
// form for the same reason as in the start-up fixture.
class SystemPageTest : public ::testing::Test {
protected:
    testing_support::TempFolder folder{"system"};
    ProbeShell shell{folder.Path()};
    ProbeDialogs dialogs;
    // The store reads metabase.txt in the temporary folder, so rewriting that file mid-test
    // changes what the window finds on its next access.
    platform::posix::FileMetabase store{folder.File("metabase.txt"), folder.Path()};
    testing_support::OfflineHttpClient http;
    std::unique_ptr<testing_support::WindowServices> services;  // outlives the window
    std::unique_ptr<app::FormMain> form;

    // Component, configuration with the switch on, and a registered store, so each Start passes
    // the start-up checks without a box.
    void SetUp() override {
        folder.Write("tesvo_cc.so", "MZ");
        folder.Write("tesvo_cc.ini", "[System]\r\nVersion=1.0.2\r\nIsTesvoCom=1\r\n");
        folder.Write("metabase.txt", kRegistered);
    }

    // The boxes from loading are cleared so a test counts only its own; a failed ASSERT here
    // returns from Start alone and the calling test goes on.
    void Start() {
        services = std::make_unique<testing_support::WindowServices>(shell, dialogs, http, &store);
        form = std::make_unique<app::FormMain>(services->Get());
        ASSERT_EQ(form->Form_Load(), app::FormMain::LoadOutcome::ShowWindow);
        form->show();
        dialogs.shown.clear();
    }

    // EXPECT rather than ASSERT records the missing name and returns null instead of leaving the
    // helper.
    template <typename T = QPushButton>
    T* Find(const char* name) const {
        T* widget = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QCheckBox* Switch() const { return Find<QCheckBox>("Check_SysStatus"); }
    // Reads the raw configuration text for the exact "=1" line with its CRLF ending.
    bool SwitchStored() const {
        return folder.Read("tesvo_cc.ini").find("IsTesvoCom=1\r\n") != std::string::npos;
    }
    // Binds the filters node of the store and returns its load order value.
    std::string LoadOrder() {
        return *store.Bind("IIS://LocalHost/W3SVC/Filters").value()->Get("FilterLoadOrder");
    }
    int Recycled() { return store.RecycleCount("W3SVC/AppPools/DefaultAppPool"); }

    // Rewrites the store so the load order holds only "A" and no restart command exists, while the
    // default pool keeps its reload command.
    void Unregister() {
        folder.Write("metabase.txt",
                     "[W3SVC/Filters]\nFilterLoadOrder = A\n[W3SVC/AppPools]\n"
                     "[W3SVC/AppPools/DefaultAppPool]\nReloadCommand = true\n");
    }
    // Writes through the window's own configuration object; the result is discarded.
    void SetStoredSwitch(bool on) { (void)form->Ini().WriteDefenseSwitch(on); }
    // The switch is checked three ways: tick state, caption, and text colour, green for on and red
    // for off.
    void ExpectSwitchShows(bool on) {
        EXPECT_EQ(Switch()->isChecked(), on);
        EXPECT_EQ(Switch()->text(), on ? QStringLiteral("系统已开启") : QStringLiteral("系统已关闭"));
        EXPECT_EQ(Switch()->palette().color(QPalette::WindowText),
                  on ? QColor(0, 128, 0) : QColor(255, 0, 0));
    }
};

TEST_F(SystemPageTest, ControlsSitInTheSystemFrame) {
    Start();
    // Each expected rectangle is x, y, width, height inside the system frame.
    const std::pair<const char*, QRect> controls[] = {
        {"Check_SysStatus", {32, 24, 113, 25}},
        {"Cmd_Repair", {152, 24, 73, 25}},
        {"Cmd_IISReset", {240, 24, 73, 25}},
        {"Cmd_Apply", {328, 24, 73, 25}},
    };
    for (const auto& [name, rect] : controls) {
        QWidget* widget = Find<QWidget>(name);
        EXPECT_EQ(widget->parentWidget()->objectName(), QStringLiteral("Frame_System")) << name;
        EXPECT_EQ(widget->geometry(), rect) << name;
    }
    EXPECT_EQ(Find("Cmd_Apply")->text(), QStringLiteral("应用设置"));
    EXPECT_EQ(Find("Cmd_Repair")->text(), QStringLiteral("系统修复"));
    EXPECT_EQ(Find("Cmd_IISReset")->text(), QStringLiteral("重启IIS"));
}

TEST_F(SystemPageTest, OpeningThePageShowsTheStoredSwitchWithoutAsking) {
    Start();
    // Opening the page reloads the stored value every time: off, on, then off again, with the
    // repair button visible only while off.
    for (const bool on : {false, true, false}) {
        SetStoredSwitch(on);
        form->SelectPage(1);
        ExpectSwitchShows(on);
        EXPECT_EQ(Find("Cmd_Repair")->isVisibleTo(form.get()), !on);
        EXPECT_EQ(SwitchStored(), on);  // showing "off" never ran the switch-off question
    }
    EXPECT_TRUE(dialogs.shown.empty());
    // Opening page 1 also starts the monitor's timer and detailed monitoring.
    EXPECT_TRUE(form->Monitor().Timer_GetSystem.isActive());
    EXPECT_TRUE(form->Monitor().MonitorRunning());
    EXPECT_TRUE(form->Monitor().DetailedMonitoring());
}

TEST_F(SystemPageTest, UsersClicksOnTheSwitch) {
    struct Case {
        bool storedBefore;
        std::optional<MessageAnswer> answer;  // the switch-off question, when it is asked
        bool storedAfter;
    };
    // Only unticking asks; answering No ticks the box back and leaves the stored value on.
    const Case cases[] = {
        {true, MessageAnswer::No, true},  // unticked, then changed one's mind: on again
        {true, MessageAnswer::Yes, false},
        {false, std::nullopt, true},  // ticking asks nothing
    };
    Start();
    for (const Case& c : cases) {
        // The page is selected after storing so the box shows the stored value before it is
        // clicked.
        SetStoredSwitch(c.storedBefore);
        form->SelectPage(1);
        dialogs.shown.clear();
        if (c.answer) {
            dialogs.answers.push_back(*c.answer);
        }
        Switch()->click();
        // One box exactly when the switch-off question is expected, none for ticking.
        ASSERT_EQ(dialogs.shown.size(), c.answer ? 1u : 0u);
        if (c.answer) {
            EXPECT_EQ(dialogs.shown[0].text, "是否要关闭CC防御功能？");
            EXPECT_EQ(dialogs.shown[0].icon, MessageIcon::Question);
        }
        EXPECT_EQ(SwitchStored(), c.storedAfter);
        ExpectSwitchShows(c.storedAfter);
        EXPECT_FALSE(Find("Cmd_Repair")->isVisibleTo(form.get()));  // hidden after any click
    }
}

TEST_F(SystemPageTest, WatchdogAsksNothingWhileRegisteredAndRecordsTheSystem) {
    // Only version 52 counts as the 2003 server; 51, 60 and the failure value -1 do not.
    for (const auto& [version, server2003] : {std::pair{52, true}, {51, false}, {60, false}, {-1, false}}) {
        Start();
        // The init-capture copies the version into the stub, so each round's window sees its own
        // value.
        form->System().GetOsVersion = [v = version] { return v; };
        ASSERT_TRUE(form->System().Timer_Filter.isActive());
        form->System().Timer_Filter_Timer();
        EXPECT_EQ(form->Monitor().IsServer2003(), server2003) << version;
        // One tick on a registered store records the system, stops the timer and asks nothing.
        EXPECT_FALSE(form->System().Timer_Filter.isActive());
        EXPECT_TRUE(dialogs.shown.empty());
    }
}

TEST_F(SystemPageTest, WatchdogRefusedTurnsTheDefenseOffAndAsksOnlyOnce) {
    Start();
    form->SelectPage(1);
    Unregister();
    form->System().Timer_Filter_Timer();  // answered No
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "检测到系统未被正确配置，请问是否需要修复？");
    EXPECT_EQ(dialogs.shown[0].title, "系统修复询问");
    EXPECT_EQ(dialogs.shown[0].icon, MessageIcon::Question);
    // Refusing the repair stores the switch off and unticks the box, yet leaves the load order at
    // "A".
    EXPECT_FALSE(SwitchStored());
    EXPECT_FALSE(Switch()->isChecked());
    EXPECT_EQ(Switch()->text(), QStringLiteral("系统已开启"));  // only the value changed
    EXPECT_TRUE(Find("Cmd_Repair")->isVisibleTo(form.get()));
    EXPECT_EQ(LoadOrder(), "A");
    EXPECT_FALSE(form->System().Timer_Filter.isActive());
    // Calling the tick by hand again still asks nothing, so the single question does not rest on
    // the stopped timer alone.
    form->System().Timer_Filter_Timer();
    EXPECT_EQ(dialogs.shown.size(), 1u);
}

TEST_F(SystemPageTest, WatchdogTicksOnceEvenWhenItsTimerFiresDuringTheQuestion) {
    Start();
    Unregister();
    int questions = 0;
    // While the question is open, the callback pumps events 20 times 2 ms apart so the 1 ms timer
    // can fire again.
    dialogs.onShow = [&] {
        ++questions;
        // While the box is open the window keeps running its timers.
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            QCoreApplication::processEvents();
        }
    };
    form->System().Timer_Filter.setInterval(1);
    form->System().Timer_Filter.start();
    // Waits at most 200 rounds of 2 ms for the first question so the test always ends.
    for (int i = 0; i < 200 && questions == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        QCoreApplication::processEvents();
    }
    // Ticks that fire during the open question must not ask a second time.
    EXPECT_EQ(questions, 1);
    EXPECT_FALSE(form->System().Timer_Filter.isActive());
}

TEST_F(SystemPageTest, WatchdogRepairPutsTheFilterBack) {
    Start();
    form->SelectPage(1);
    SetStoredSwitch(false);
    Unregister();
    dialogs.answers.push_back(MessageAnswer::Yes);
    // With the switch stored off and the filter gone, answering Yes registers, switches on and
    // recycles, then shows the success box.
    form->System().Timer_Filter_Timer();
    ASSERT_EQ(dialogs.Texts(), (std::vector<std::string>{"检测到系统未被正确配置，请问是否需要修复？",
                                                         "修复和应用顺利完成，配置将立即生效！"}));
    // The component is appended after the existing "A" entry.
    EXPECT_EQ(LoadOrder(), "A,tesvo_cc");
    EXPECT_TRUE(SwitchStored());
    EXPECT_EQ(Recycled(), 1);
    EXPECT_FALSE(Find("Cmd_Repair")->isVisibleTo(form.get()));
    EXPECT_FALSE(Find("Cmd_Repair")->isEnabled());
    // The filter was registered anew: the install report follows the success box.
    ASSERT_FALSE(http.requested.empty());
    EXPECT_NE(http.requested.back().find("/smsapi/cc_api.asp?m="), std::string::npos);
    // The message parameter is percent-encoded and ends with the program version.
    EXPECT_NE(http.requested.back().find("&c=%B0%B2%D7%B0CC%B7%C0%D3%F9Ver1.0.2&rnum="), std::string::npos);
}

TEST_F(SystemPageTest, ApplyRecyclesEveryPool) {
    Start();
    QPushButton* apply = Find("Cmd_Apply");
    std::vector<std::pair<QString, bool>> seen;
    // Each yield during the apply records the button's caption and enabled state.
    shell.onYield = [&] { seen.emplace_back(apply->text(), apply->isEnabled()); };
    apply->click();
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"应用顺利完成，配置将立即生效！"});
    EXPECT_EQ(dialogs.shown[0].icon, MessageIcon::Information);
    // The second pool has no reload command in the store, yet it is recycled once too.
    EXPECT_EQ(store.RecycleCount("W3SVC/AppPools/Second"), 1);
    EXPECT_EQ(Recycled(), 1);
    // At least one yield must have happened, or the loop below would prove nothing.
    ASSERT_FALSE(seen.empty());
    for (const auto& [caption, enabled] : seen) {
        EXPECT_EQ(caption, QStringLiteral("处理中..."));
        EXPECT_FALSE(enabled);
    }
    EXPECT_EQ(apply->text(), QStringLiteral("应用设置"));
    EXPECT_TRUE(apply->isEnabled());
}

TEST_F(SystemPageTest, ApplyFailuresShowTheErrorAndNoSuccess) {
    // The first store holds a pool that is stopped between two that are not; the second cannot be
    // parsed at all.
    const std::string_view stores[] = {
        "[W3SVC/AppPools]\n[W3SVC/AppPools/A]\nReloadCommand = true\n[W3SVC/AppPools/B]\nAppPoolState = "
        "Stopped\n[W3SVC/AppPools/C]\n",
        "[W3SVC/Filters\n",  // unparsable: the pools cannot be reached
    };
    Start();
    for (const std::string_view content : stores) {
        folder.Write("metabase.txt", content);
        dialogs.shown.clear();
        Find("Cmd_Apply")->click();
        ASSERT_EQ(dialogs.shown.size(), 1u) << content;
        // Each failure shows one warning beginning with the apply-error prefix, and the button
        // returns to its idle caption and state.
        EXPECT_EQ(dialogs.shown[0].text.rfind("应用错误：", 0), 0u) << dialogs.shown[0].text;
        EXPECT_EQ(dialogs.shown[0].icon, MessageIcon::Warning);
        EXPECT_EQ(Find("Cmd_Apply")->text(), QStringLiteral("应用设置"));
        EXPECT_TRUE(Find("Cmd_Apply")->isEnabled());
    }
    // A and C were recycled once even though the stopped B produced the error, so one failing pool
    // does not halt the others.
    EXPECT_EQ(store.RecycleCount("W3SVC/AppPools/A"), 1);
    EXPECT_EQ(store.RecycleCount("W3SVC/AppPools/C"), 1);
    // A failed apply leaves the unparsable file exactly as written.
    EXPECT_EQ(folder.Read("metabase.txt"), "[W3SVC/Filters\n");
}

TEST_F(SystemPageTest, RepairOfARegisteredFilterOnlySwitchesOnAndRecycles) {
    Start();
    SetStoredSwitch(false);
    form->SelectPage(1);
    const std::string before = folder.Read("metabase.txt");
    Find("Cmd_Repair")->click();
    // A filter that is already registered is not written again: the store file stays byte for byte
    // the same.
    EXPECT_EQ(folder.Read("metabase.txt"), before);
    EXPECT_TRUE(SwitchStored());
    EXPECT_EQ(Recycled(), 1);
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"修复和应用顺利完成，配置将立即生效！"});
    EXPECT_FALSE(Find("Cmd_Repair")->isVisibleTo(form.get()));
    ExpectSwitchShows(false);  // the display follows at the next refresh

    // Switched off again later, the page offers a repair that can be pressed.
    SetStoredSwitch(false);
    form->SelectPage(1);
    EXPECT_TRUE(Find("Cmd_Repair")->isVisibleTo(form.get()));
    EXPECT_TRUE(Find("Cmd_Repair")->isEnabled());
    // Nothing was newly registered, so no request to the report path was made during the whole
    // test.
    for (const std::string& address : http.requested) {
        EXPECT_EQ(address.find("/smsapi/"), std::string::npos) << address;  // nothing to report
    }
}

TEST_F(SystemPageTest, RepairWithAStoppedPoolStillRegisters) {
    // The filters section is empty and the only pool has state 4, which the window treats as
    // stopped.
    folder.Write("metabase.txt", "[W3SVC/Filters]\n[W3SVC/AppPools]\n[W3SVC/AppPools/P]\nAppPoolState = 4\n");
    Start();
    Find("Cmd_Repair")->click();
    // Registration happens before recycling, so the load order is set even though the recycle then
    // fails.
    EXPECT_EQ(LoadOrder(), "tesvo_cc");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "应用错误：应用程序池“P”已停止，无法回收。");
}

TEST_F(SystemPageTest, ARepairThatCouldNotRegisterSaysSoBeforeItsOutcome) {
    Start();
    folder.Write("metabase.txt", "[W3SVC/Filters\n");  // unparsable: nothing can be registered
    Find("Cmd_Repair")->click();
    // Further boxes may follow; only the first one and the absence of the success box are fixed.
    ASSERT_GE(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text.rfind("注册过滤器失败：", 0), 0u) << dialogs.shown[0].text;
    EXPECT_EQ(dialogs.shown[0].icon, MessageIcon::Warning);
    for (const auto& shown : dialogs.shown) {
        EXPECT_NE(shown.text, "修复和应用顺利完成，配置将立即生效！");
    }
}

TEST_F(SystemPageTest, RestartIisAsksFirstThenShowsHowItEnded) {
    const testing_support::RestartStandIn restart(
        folder, testing_support::RestartStandIn::Touch(folder, "restarted"));
    Start();
    QPushButton* reset = Find("Cmd_IISReset");
    // With no answer queued the question is answered No, and nothing runs.
    reset->click();  // answered No
    EXPECT_FALSE(folder.Exists("restarted"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "确定重新启动IIS吗？");
    EXPECT_EQ(dialogs.shown[0].title, "IIS重新启动确认");
    EXPECT_EQ(dialogs.shown[0].icon, MessageIcon::Question);

    // The window goes on while the restart runs, with both server buttons off.
    int yieldsWhileDisabled = 0;
    // A yield counts only when both buttons are disabled at once; the bool adds as 0 or 1.
    shell.onYield = [&] { yieldsWhileDisabled += !reset->isEnabled() && !Find("Cmd_Apply")->isEnabled(); };
    dialogs.shown.clear();
    dialogs.answers.push_back(MessageAnswer::Yes);
    reset->click();
    EXPECT_TRUE(folder.Exists("restarted"));
    EXPECT_GT(yieldsWhileDisabled, 0);
    // Both buttons are enabled again once the restart has ended.
    EXPECT_TRUE(reset->isEnabled());
    EXPECT_TRUE(Find("Cmd_Apply")->isEnabled());
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].icon, MessageIcon::Information);
    EXPECT_NE(dialogs.shown[1].text.find("Web 服务器已成功重新启动。"), std::string::npos)
        << dialogs.shown[1].text;
}

TEST_F(SystemPageTest, ARestartThatFailsSaysWhyInABox) {
    struct Case {
        const char* what;
        const char* command;  // empty: no stand-in in the program folder
        const char* expected;
    };
    const Case cases[] = {
        {"the command fails", "sh -c \"echo AH00558: could not bind; exit 3\"", "AH00558: could not bind"},
        {"the command is missing", "no-such-restart-command-here", "no-such-restart-command-here"},
        {"the stand-in is missing", "", "iisreset"},
    };
    Start();
    for (const Case& c : cases) {
        std::unique_ptr<testing_support::RestartStandIn> restart;
        if (*c.command != '\0') {
            restart = std::make_unique<testing_support::RestartStandIn>(folder, c.command);
        } else {
            std::filesystem::remove(folder.File("iisreset"));
        }
        dialogs.shown.clear();
        dialogs.answers.push_back(MessageAnswer::Yes);
        Find("Cmd_IISReset")->click();
        ASSERT_EQ(dialogs.shown.size(), 2u) << c.what;
        EXPECT_EQ(dialogs.shown[1].icon, MessageIcon::Warning) << c.what;
        EXPECT_EQ(dialogs.shown[1].text.rfind("重启IIS失败：", 0), 0u)
            << c.what << ": " << dialogs.shown[1].text;
        EXPECT_NE(dialogs.shown[1].text.find(c.expected), std::string::npos)
            << c.what << ": " << dialogs.shown[1].text;
    }
}

TEST_F(SystemPageTest, ApplyAndRestartThatCannotDoAnythingSayWhy) {
    // Neither a restart command nor any reload command is configured in this store.
    folder.Write("metabase.txt", "[W3SVC]\n[W3SVC/AppPools]\n[W3SVC/AppPools/DefaultAppPool]\n");
    Start();
    Find("Cmd_Apply")->click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text.rfind("应用错误：没有任何应用程序池配置了重新加载命令", 0), 0u)
        << dialogs.shown[0].text;

    // No restart command: nothing is started, and the box says so.
    dialogs.shown.clear();
    dialogs.answers.push_back(MessageAnswer::Yes);
    Find("Cmd_IISReset")->click();
    EXPECT_TRUE(shell.started.empty());
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].text.rfind("没有配置 Web 服务器的重新启动命令", 0), 0u)
        << dialogs.shown[1].text;
    EXPECT_EQ(dialogs.shown[1].icon, MessageIcon::Warning);

    // A configuration the server would refuse: its own words, and no restart or reload either.
    folder.Write("metabase.txt",
                 "[W3SVC]\nRestartCommand = true\n"
                 "ConfigTestCommand = \"sh -c \\\"echo AH00526: Syntax error on line 7; exit 1\\\"\"\n"
                 "[W3SVC/AppPools]\n[W3SVC/AppPools/DefaultAppPool]\nReloadCommand = \"touch reloaded\"\n");
    dialogs.shown.clear();
    dialogs.answers.push_back(MessageAnswer::Yes);
    Find("Cmd_IISReset")->click();
    // The failed configuration test stops the restart before anything is started.
    EXPECT_TRUE(shell.started.empty());
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_NE(dialogs.shown[1].text.find("AH00526: Syntax error on line 7"), std::string::npos)
        << dialogs.shown[1].text;
    dialogs.shown.clear();
    Find("Cmd_Apply")->click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].text.find("AH00526: Syntax error on line 7"), std::string::npos)
        << dialogs.shown[0].text;
    // Apply also runs the configuration test first, so the reload command that would create
    // "reloaded" never runs.
    EXPECT_FALSE(folder.Exists("reloaded"));
}

}  // namespace
