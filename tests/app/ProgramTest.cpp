// The real console binary, started the way an administrator or an installer starts it.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace {

using testing_support::ChildProcess;
using testing_support::TempFolder;

// A program folder of its own: the console, and the files an installation puts beside it.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(TESVO_CONSOLE_PATH, Console());
        folder.Write("tesvo_cc.ini", "[System]\r\nVersion=1.0.2\r\nIsTesvoCom=1\r\n");
        folder.Write("tesvo_cc.so", "MZ");
    }
    std::string Console() const { return folder.File("tesvocc"); }
    ChildProcess Start(std::vector<std::string> args = {}) {
        args.insert(args.begin(), Console());
        return ChildProcess(args, {"QT_QPA_PLATFORM=offscreen", "TESVO_VENDOR_HOST=127.0.0.1:9"});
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
    ChildProcess first = Start();
    for (int i = 0; i < 500 && !LockHeld(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(LockHeld()) << first.Output();
    ChildProcess second = Start();
    EXPECT_EQ(second.Wait(20000), 0);
    EXPECT_NE(second.Output().find("TesvoCC防御系统 已经在运行..."), std::string::npos) << second.Output();
    EXPECT_EQ(first.Wait(0), -1);  // the first one still runs
}

TEST_F(ProgramTest, UninstallEndsWithoutWindow) {
    ChildProcess uninstall = Start({"/d"});
    EXPECT_EQ(uninstall.Wait(20000), 0) << uninstall.Output();
    EXPECT_FALSE(LockHeld());
}

}  // namespace
