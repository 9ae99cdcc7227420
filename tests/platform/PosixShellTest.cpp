#include "platform/posix/PosixShell.h"

#include "platform/CommandLine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

#include "support/OtherUser.h"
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

TEST(PosixShell, TheLockIsTheConsoleUsersOwnAndNeverALink) {
    TempFolder folder;
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    const std::string lock = folder.File(".tesvocc.lock");
    folder.Write(".tesvocc.lock", "");
    ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);  // as older consoles left it
    PosixShell first = ShellIn(folder.Path());
    EXPECT_FALSE(first.AnotherInstanceRunning());
    struct stat st {};
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (testing_support::CanActAsAnotherUser()) {
        // A user who may not change the program folder cannot open the lock, so cannot hold it.
        EXPECT_EQ(testing_support::RunAsNobody([&] { return ::open(lock.c_str(), O_RDONLY) < 0 ? 0 : 1; }),
                  0);
    }

    // A link where the lock should be is not followed; the user's own runtime folder stands in.
    TempFolder linked;
    TempFolder runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    ASSERT_EQ(::symlink(folder.File("target").c_str(), linked.File(".tesvocc.lock").c_str()), 0);
    PosixShell viaLink = ShellIn(linked.Path());
    EXPECT_FALSE(viaLink.AnotherInstanceRunning());
    EXPECT_FALSE(folder.Exists("target"));
    PosixShell second = ShellIn(linked.Path());
    EXPECT_TRUE(second.AnotherInstanceRunning());

    // A runtime folder others may enter is not trusted: no lock rather than one others can hold.
    ASSERT_EQ(::chmod(runtime.Path().c_str(), 0777), 0);
    TempFolder another;
    ASSERT_EQ(::symlink("/nowhere", another.File(".tesvocc.lock").c_str()), 0);
    PosixShell untrusted = ShellIn(another.Path());
    EXPECT_FALSE(untrusted.AnotherInstanceRunning());
    const auto entries = std::distance(std::filesystem::directory_iterator(runtime.Path()), {});
    EXPECT_EQ(entries, 1);  // only the lock of the linked folder, made while it was trusted
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(PosixShell, ALockOthersCouldOpenIsReplacedNotTrustedEvenWhileHeld) {
    if (!testing_support::CanActAsAnotherUser()) {
        GTEST_SKIP() << "needs the superuser to act as nobody";
    }
    struct Case {
        const char* what;
        mode_t mode;
        bool nobodyOwns;
    };
    const Case cases[] = {
        {"readable by others, as the install's permission pass left it", 0644, false},
        {"another user's", 0600, true},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
        const std::string lock = folder.File(".tesvocc.lock");
        folder.Write(".tesvocc.lock", "");
        ASSERT_EQ(::chmod(lock.c_str(), c.mode), 0);
        if (c.nobodyOwns) {
            ASSERT_EQ(::chown(lock.c_str(), testing_support::NobodyUid(), testing_support::NobodyGid()), 0);
        }
        struct stat before {};
        ASSERT_EQ(::stat(lock.c_str(), &before), 0);
        testing_support::LockHeldByNobody held(lock);
        ASSERT_TRUE(held.Holds()) << c.what;

        PosixShell console = ShellIn(folder.Path());
        EXPECT_FALSE(console.AnotherInstanceRunning()) << c.what;
        struct stat after {};
        ASSERT_EQ(::lstat(lock.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(after.st_mode & 0777, 0600u) << c.what;
        EXPECT_EQ(after.st_uid, ::geteuid()) << c.what;
        EXPECT_TRUE(ShellIn(folder.Path()).AnotherInstanceRunning()) << c.what;  // the fresh lock holds
    }

    // A lock file with a second name elsewhere is replaced too: the other name may be anyone's.
    TempFolder folder;
    TempFolder elsewhere;
    folder.Write(".tesvocc.lock", "");
    ASSERT_EQ(::chmod(folder.File(".tesvocc.lock").c_str(), 0600), 0);
    ASSERT_EQ(::link(folder.File(".tesvocc.lock").c_str(), elsewhere.File("other-name").c_str()), 0);
    PosixShell console = ShellIn(folder.Path());
    EXPECT_FALSE(console.AnotherInstanceRunning());
    struct stat st {};
    ASSERT_EQ(::stat(folder.File(".tesvocc.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
}

TEST(PosixShell, FoldersAndFiles) {
    TempFolder folder;
    PosixShell shell = ShellIn(folder.Path());
    EXPECT_TRUE(shell.MakeFolder(folder.File("log")));
    const auto again = shell.MakeFolder(folder.File("log"));  // exists already
    ASSERT_FALSE(again);
    EXPECT_EQ(again.failure().description, "文件已存在。");
    folder.Write("cacls", "x");
    EXPECT_TRUE(shell.DeleteFile(folder.File("cacls")));
    EXPECT_FALSE(shell.DeleteFile(folder.File("cacls")));
}

}  // namespace
