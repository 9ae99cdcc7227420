#include "platform/posix/PosixShell.h"

#include "platform/CommandLine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "support/TempFolder.h"

namespace {

using platform::posix::PosixShell;
using testing_support::TempFolder;

PosixShell ShellIn(const std::string& folder) {
    return PosixShell({}, folder, {});
}

TEST(PosixShell, OneInstancePerProgramFolderAndTheLockDiesWithItsHolder) {
    TempFolder folder;
    auto first = std::make_unique<PosixShell>(std::vector<std::string>{}, folder.Path(), nullptr);
    EXPECT_FALSE(first->AnotherInstanceRunning());
    PosixShell second = ShellIn(folder.Path());
    EXPECT_TRUE(second.AnotherInstanceRunning());

    TempFolder elsewhere;
    PosixShell other = ShellIn(elsewhere.Path());
    EXPECT_FALSE(other.AnotherInstanceRunning());  // another program folder is another program

    first.reset();  // the holder ends: its lock goes with it
    PosixShell third = ShellIn(folder.Path());
    EXPECT_FALSE(third.AnotherInstanceRunning());
}

TEST(PosixShell, ArgumentTextJoinsTheArguments) {
    EXPECT_EQ(PosixShell({"/s"}, "/", nullptr).ArgumentText(), "/s");
    EXPECT_EQ(PosixShell({"/s", "x"}, "/", nullptr).ArgumentText(), "/s x");
    EXPECT_EQ(PosixShell({}, "/", nullptr).ArgumentText(), "");
}

// A program folder whose name is full of characters a shell would act on.
class StartProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        program = root.Path() + "/my \"tools\" $(touch pwned); `id` 程序";
        ASSERT_EQ(mkdir(program.c_str(), 0755), 0);
        // The probe writes each argument it gets on its own line, and shows the file only when whole.
        const std::string probe = program + "/probe";
        testing_support::TempFolder::WriteFile(probe,
                                               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                                               "\"$0.tmp\"; mv \"$0.tmp\" \"$0.out\"\n");
        ASSERT_EQ(chmod(probe.c_str(), 0755), 0);
    }

    std::string WaitForOutput() const {
        const std::string out = program + "/probe.out";
        for (int i = 0; i < 1000; ++i) {  // up to 10 s on a loaded machine
            std::string text = testing_support::TempFolder::ReadFile(out);
            if (!text.empty()) {
                return text;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

    TempFolder root;
    std::string program;
};

TEST_F(StartProcessTest, QuotedFolderReachesTheProgramAsOneArgument) {
    PosixShell shell({}, program, nullptr);
    ASSERT_TRUE(shell.StartProcess(platform::QuoteArgument(program + "/probe.exe") + " " +
                                       platform::QuoteArgument(program) + " /t /e /p everyone:r",
                                   platform::WindowStyle::Hidden));
    EXPECT_EQ(WaitForOutput(), program + "\n/t\n/e\n/p\neveryone:r\n");
    EXPECT_FALSE(TempFolder::PathExists(root.Path() + "/pwned"));
}

TEST_F(StartProcessTest, CmdSlashCRunsTheProgramFromTheProgramFolder) {
    PosixShell shell({}, program, nullptr);
    ASSERT_TRUE(shell.StartProcess("cmd.exe  /c probe x", platform::WindowStyle::NormalFocus));
    EXPECT_EQ(WaitForOutput(), "x\n");
}

TEST_F(StartProcessTest, MissingProgramFails) {
    PosixShell shell({}, program, nullptr);
    const auto status = shell.StartProcess("no-such-program-here /x", platform::WindowStyle::Hidden);
    ASSERT_FALSE(status);
    EXPECT_NE(status.failure().description.find("no-such-program-here"), std::string::npos);
}

TEST(PosixShell, FoldersAndFiles) {
    TempFolder folder;
    PosixShell shell = ShellIn(folder.Path());
    EXPECT_TRUE(shell.MakeFolder(folder.File("log")));
    EXPECT_FALSE(shell.MakeFolder(folder.File("log")));  // exists already
    folder.Write("cacls", "x");
    EXPECT_TRUE(shell.DeleteFile(folder.File("cacls")));
    EXPECT_FALSE(shell.DeleteFile(folder.File("cacls")));
}

}  // namespace
