/*
 * Checks the TCP word census and the command pipe. CountTcpWords counts tcp, time_wait and
 * syn_received, in that order, in any letter case and anywhere in the text, stepping over GBK
 * double-byte characters; on empty text it gives -1 for each. Pipe runs commands through
 * FakeRunner and returns their output converted from code page 936 to UTF-8. It also keeps the
 * last counts and shows one dialog for each run of failures.
 */
#include <gtest/gtest.h>

#include "monitor/MonitorFakes.h"
#include "monitor/Pipe.h"
#include "support/ScriptedDialogs.h"

namespace {

using monitor::CountTcpWords;
using monitor::TcpCounts;
using platform::CommandStatus;

TEST(CountTcpWords, CountsTheThreeWordsAnywhereInAnyCase) {
    const std::string heading =
        "\r\nActive Connections\r\n\r\n  Proto  Local Address  Foreign Address  State\r\n";
    // Expected counts are in the order tcp, time_wait, syn_received; the heading alone contains
    // none of the words.
    const struct {
        std::string listing;
        TcpCounts expected;
    } cases[] = {
        {heading + "  TCP    10.0.0.1:80   10.0.0.2:5000   ESTABLISHED\r\n", {1, 0, 0}},
        {heading +
             "  TCP  a:1 b:2 ESTABLISHED\r\n  TCP  a:1 b:3 TIME_WAIT\r\n  TCP  a:1 b:4 SYN_RECEIVED\r\n",
         {3, 1, 1}},
        {"tcp Tcp tCP time_wait Time_Wait syn_received SYN_Received", {3, 2, 2}},
        {heading, {0, 0, 0}},
        {"", {-1, -1, -1}},
        // Splitting finds words from left to right without overlap.
        {"tcptcp time_waittime_wait", {2, 2, 0}},
        // A GBK lead byte takes the next byte as its trail, even a letter: no "tcp" here...
        {"\x81tcp", {0, 0, 0}},
        // ...but a whole double-byte character before the word leaves it intact.
        {"\x81\x81tcp \xBB\xEEtime_wait", {1, 1, 0}},
        // A lone lead byte at the end stands alone.
        {"TCP\x81", {1, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CountTcpWords(c.listing), c.expected) << c.listing;
    }
}

class PipeTest : public ::testing::Test {
protected:
    testing_support::FakeRunner runner;
    testing_support::ScriptedDialogs dialogs;
    int yields = 0;
    // Declared after the runner, dialogs and yield counter it refers to, so they exist before it
    // is built; the callback counts each yield the pipe makes while waiting.
    monitor::Pipe pipe{runner, dialogs, [this] { ++yields; }};

    // Scripts the fake runner's next result: status, description and output.
    void Answer(CommandStatus status, std::string output = {}, std::string description = {}) {
        runner.next = {status, std::move(description), {}};
        runner.nextOutput = std::move(output);
    }
};

TEST_F(PipeTest, EmptyCommandRunsNothingAndKeepsTheCounts) {
    Answer(CommandStatus::Ok, "TCP TIME_WAIT");
    ASSERT_TRUE(pipe.CountTcpConnections("netstat -an -p TCP"));
    // An empty command returns false without running anything, so the counts from the first call
    // remain.
    EXPECT_FALSE(pipe.CountTcpConnections(""));
    EXPECT_EQ(pipe.Counts(), (TcpCounts{1, 1, 0}));
    EXPECT_EQ(runner.commands.size(), 1u);
    EXPECT_EQ(pipe.GetCmdData(""), "");
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(PipeTest, OutputComesBackAsUtf8) {
    Answer(CommandStatus::Ok, "\xBB\xEE\xB6\xAF TCP");  // "活动" in code page 936
    EXPECT_EQ(pipe.GetCmdData("netstat"), "活动 TCP");
    EXPECT_GT(yields, 0);
}

TEST_F(PipeTest, ListerThatCannotStartIsReportedOnceWhileTheFailureLasts) {
    Answer(CommandStatus::Ok, "TCP");
    ASSERT_TRUE(pipe.CountTcpConnections("netstat"));

    Answer(CommandStatus::StartFailed, {}, "系统找不到指定的文件。");
    for (int tick = 0; tick < 3; ++tick) {
        // A start failure still returns true and sets every count to -1, but shows its box only on
        // the first tick.
        EXPECT_TRUE(pipe.CountTcpConnections("netstat"));
        EXPECT_EQ(pipe.Counts(), (TcpCounts{-1, -1, -1}));
    }
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "无法启动新进程");
    EXPECT_EQ(dialogs.shown[0].title, "错误");
    EXPECT_EQ(dialogs.shown[0].icon, platform::MessageIcon::Warning);

    // Once the lister has worked again, a new failure is worth a new box.
    Answer(CommandStatus::Ok, "TCP");
    ASSERT_TRUE(pipe.CountTcpConnections("netstat"));
    Answer(CommandStatus::StartFailed);
    ASSERT_TRUE(pipe.CountTcpConnections("netstat"));
    EXPECT_EQ(dialogs.shown.size(), 2u);
}

TEST_F(PipeTest, EachKindOfFailureHasItsMessage) {
    Answer(CommandStatus::PipeFailed, {}, "Too many open files");
    pipe.CountTcpConnections("netstat");
    // A pipe failure puts its description after a fixed prefix under the error title; a run
    // failure puts it after "GetCmdData:" under the program's own title.
    Answer(CommandStatus::RunFailed, {}, "命令在 5 秒内没有结束，已终止");
    pipe.CountTcpConnections("netstat");
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].text, "无法创建管道:Too many open files");
    EXPECT_EQ(dialogs.shown[0].title, "错误");
    EXPECT_EQ(dialogs.shown[1].text, "GetCmdData:命令在 5 秒内没有结束，已终止");
    EXPECT_EQ(dialogs.shown[1].title, "");  // the program's title
    EXPECT_EQ(pipe.Counts(), (TcpCounts{-1, -1, -1}));
}

}  // namespace
