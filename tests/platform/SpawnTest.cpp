// Children of the console: which program runs, and what of the console reaches it.
#include "platform/posix/Spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>

#include "platform/CommandRunner.h"
#include "support/TempFolder.h"

namespace {

using platform::CommandStatus;
using platform::ProgramSearch;
using testing_support::TempFolder;

class ScopedPath {
public:
    explicit ScopedPath(const std::string& value) {
        if (const char* old = std::getenv("PATH")) {
            old_ = old;
        }
        ::setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() {
        if (old_) {
            ::setenv("PATH", old_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    std::optional<std::string> old_;
};

void WriteScript(const std::string& path, const std::string& body) {
    TempFolder::WriteFile(path, "#!/bin/sh\n" + body + "\n");
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

TEST(Spawn, ChildGetsOnlyItsStandardStreams) {
    // Descriptors a library might leave inheritable: a file and a socket pair, both without
    // close-on-exec.
    TempFolder folder;
    folder.Write("marker", "x");
    const int file = ::open(folder.File("marker").c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);

    auto runner = platform::CreateCommandRunner(folder.Path());
    std::string output;
    const auto result = runner->Run("ls -l /proc/self/fd", {}, output);
    ::close(file);
    ::close(pair[0]);
    ::close(pair[1]);
    ASSERT_EQ(result.status, CommandStatus::Ok) << result.description;

    // Every descriptor above the standard three is the lister's own look at /proc.
    std::istringstream lines(output);
    std::string line;
    int listed = 0;
    while (std::getline(lines, line)) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) {
            continue;
        }
        const auto space = line.rfind(' ', arrow - 1);
        const int fd = std::atoi(line.substr(space + 1, arrow - space - 1).c_str());
        ++listed;
        if (fd > 2) {
            EXPECT_EQ(line.find("/proc/"), arrow + 4) << line;
        }
    }
    EXPECT_GE(listed, 3) << output;
}

TEST(Spawn, ProgramLookupFollowsTheSearchRule) {
    // A program of the same name in the program folder and on PATH.
    TempFolder program("program");
    TempFolder system("system");
    WriteScript(program.File("lister"), "echo stand-in");
    WriteScript(system.File("lister"), "echo system");
    WriteScript(system.File("elsewhere"), "echo system");
    ScopedPath path(system.Path());

    struct Case {
        const char* command;
        ProgramSearch search;
        CommandStatus status;
        const char* output;
    };
    const Case cases[] = {
        {"lister", ProgramSearch::FolderThenPath, CommandStatus::Ok, "stand-in\n"},
        {"lister.exe -an", ProgramSearch::FolderOnly, CommandStatus::Ok, "stand-in\n"},
        {"elsewhere", ProgramSearch::FolderThenPath, CommandStatus::Ok, "system\n"},
        // A missing stand-in never lets the system's program of that name run.
        {"elsewhere", ProgramSearch::FolderOnly, CommandStatus::StartFailed, ""},
        {"/bin/echo x", ProgramSearch::FolderOnly, CommandStatus::StartFailed, ""},
    };
    for (const Case& c : cases) {
        auto runner = platform::CreateCommandRunner(program.Path(), {}, c.search);
        std::string output;
        const auto result = runner->Run(c.command, {}, output);
        EXPECT_EQ(result.status, c.status) << c.command;
        EXPECT_EQ(output, c.output) << c.command;
    }
}

TEST(Spawn, AnArgumentWithANulByteIsRefusedNotCut) {
    // A command line from the metabase may hold any byte ("\x00" in the store): the program would
    // see the argument cut at the NUL, another argument than the one written.
    TempFolder folder;
    auto runner = platform::CreateCommandRunner(folder.Path());
    std::string output;
    const auto result = runner->Run(std::string("echo \"keep\0cut\"", 15), {}, output);
    EXPECT_EQ(result.status, CommandStatus::StartFailed);
    EXPECT_EQ(output, "");
    EXPECT_NE(result.description.find("空字符"), std::string::npos) << result.description;
}

}  // namespace
