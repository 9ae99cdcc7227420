// The real console binary, started the way an administrator or an installer starts it.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "support/VirtualDisplay.h"

namespace {

using testing_support::ChildProcess;
using testing_support::TempFolder;
using testing_support::VirtualDisplay;

// A program folder of its own: the console, and the files an installation puts beside it.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(TESVO_CONSOLE_PATH, Console());
        folder.Write("tesvo_cc.ini", "[System]\r\nVersion=1.0.2\r\nIsTesvoCom=1\r\n");
        folder.Write("tesvo_cc.so", "MZ");
    }
    std::string Console() const { return folder.File("tesvocc"); }
    // Started on `display`, or without any display when it is null.
    ChildProcess Start(std::vector<std::string> args = {}, const VirtualDisplay* display = nullptr) {
        args.insert(args.begin(), Console());
        std::vector<std::string> env =
            display != nullptr ? display->Environment() : VirtualDisplay::NoDisplay();
        env.push_back("TESVO_VENDOR_HOST=127.0.0.1:9");
        return ChildProcess(args, env);
    }
    // True once a running console holds the program folder's instance lock.
    bool LockHeld() const {
        const int fd = open(folder.File(".tesvocc.lock").c_str(), O_RDWR);
        if (fd < 0) {
            return false;
        }
        const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
        close(fd);
        return held;
    }

    TempFolder folder{"console"};
};

TEST_F(ProgramTest, SecondStartIsRefusedWhileTheFirstRuns) {
    VirtualDisplay display;
    ASSERT_FALSE(display.Name().empty()) << display.Failure();
    ChildProcess first = Start({}, &display);
    for (int i = 0; i < 500 && !LockHeld(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(LockHeld()) << first.Output();
    ChildProcess second = Start({}, &display);
    // The second shows its message box (titled with the program's title alone, unlike the
    // window) and opens no window of its own.
    std::vector<std::string> find = display.Environment();
    ChildProcess box({"/usr/bin/xdotool", "search", "--sync", "--all", "--pid", std::to_string(second.Pid()),
                      "--name", "^TesvoCC防御系统$"},
                     find);
    EXPECT_EQ(box.Wait(20000), 0) << second.Output();
    EXPECT_FALSE(box.Output().empty());
    EXPECT_EQ(first.Wait(0), -1);  // the first one still runs
}

TEST_F(ProgramTest, UninstallEndsWithoutWindow) {
    ChildProcess uninstall = Start({"/d"});
    EXPECT_EQ(uninstall.Wait(20000), 0) << uninstall.Output();
    EXPECT_FALSE(LockHeld());
    // A display that cannot be reached (a closed ssh forwarding, say) is no display at all.
    ChildProcess unreachable({Console(), "/d"}, {"DISPLAY=:65000", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"});
    EXPECT_EQ(unreachable.Wait(20000), 0) << unreachable.Output();
}

TEST_F(ProgramTest, WindowModeWithoutADisplayEndsAtOnceAndChangesNothing) {
    const std::string ini = folder.Read("tesvo_cc.ini");
    const std::vector<std::string> none = VirtualDisplay::NoDisplay();
    const std::vector<std::string> unreachable = {"DISPLAY=:65000", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};
    const std::pair<std::vector<std::string>, std::vector<std::string>> starts[] = {
        {{}, none}, {{"/S"}, none}, {{}, unreachable}};
    for (const auto& [args, env] : starts) {
        std::vector<std::string> command = args;
        command.insert(command.begin(), Console());
        ChildProcess console(command, env);
        EXPECT_EQ(console.Wait(20000), 2) << console.Output();
        EXPECT_NE(console.Output().find("无法打开窗口"), std::string::npos) << console.Output();
        EXPECT_FALSE(LockHeld());
    }
    // The registration watchdog never ran, so nobody answered its repair question.
    EXPECT_EQ(folder.Read("tesvo_cc.ini"), ini);
}

}  // namespace
