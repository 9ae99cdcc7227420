#include "defense/LogWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "common/Text.h"
#include "support/TempFolder.h"

namespace {

using namespace defense;
using testing_support::TempFolder;

std::tm Noon() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 13;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    return t;
}

LogRecord Lock() {
    LogRecord r;
    r.rule = Rule::PageRate;
    r.address = "192.0.2.7";
    r.host = "www.a.com";
    r.path = "/新闻.php";
    r.userAgent = "Mozilla/5.0";
    r.referer = "http://ref.example/";
    r.limit = 15;
    r.lockSeconds = 1800;
    return r;
}

TEST(FormatLogRecord, OneReadableLineInCodePage936) {
    EXPECT_EQ(FormatLogRecord(Lock(), Noon()),
              common::Utf8ToCp936("2026-12-13 14:05:09 IP:192.0.2.7 页面:www.a.com/新闻.php "
                                  "原因:10秒内同一页面访问超过15次，锁定1800秒 浏览器:Mozilla/5.0\r\n"));
    LogRecord referer = Lock();
    referer.rule = Rule::Referer;
    EXPECT_EQ(
        FormatLogRecord(referer, Noon()),
        common::Utf8ToCp936("2026-12-13 14:05:09 IP:192.0.2.7 页面:www.a.com/新闻.php "
                            "原因:来路URL黑名单，拒绝访问 来路:http://ref.example/ 浏览器:Mozilla/5.0\r\n"));
}

TEST(FormatLogRecord, RequestTextsCannotForgeLinesAndAreCutBetweenCharacters) {
    LogRecord r = Lock();
    r.userAgent = "a\r\n2026-01-01 00:00:00 IP:1.1.1.1\x7f\t";
    std::string line = FormatLogRecord(r, Noon());
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(line.find('\r'), line.size() - 2);
    EXPECT_NE(line.find("a??2026-01-01 00:00:00 IP:1.1.1.1??\r\n"), std::string::npos);

    // Code page 936 bytes pass as they are; a character is never split by the cut.
    const std::string gbk = "\xC4\xE3\xBA\xC3";  // two characters of the code page
    const std::string nearTheLimit = std::string(kLogFieldLimit - 1, 'x') + gbk;
    r.userAgent = nearTheLimit;
    line = FormatLogRecord(r, Noon());
    EXPECT_NE(line.find(std::string(kLogFieldLimit - 1, 'x') + "\r\n"), std::string::npos);
    const std::string huge = gbk + "\xFF" + std::string(8192, 'y');
    r.userAgent = huge;
    line = FormatLogRecord(r, Noon());
    EXPECT_NE(line.find(gbk + "?yyy"), std::string::npos);
    EXPECT_LT(line.size(), 1200u);
}

TEST(FormatLogRecord, LongUtf8TextsStayReadableWhenCut) {
    // Far longer than a field: the bound on the work must not split a character and leave the
    // rest unconverted.
    std::string path = "/x";
    for (int i = 0; i < 400; ++i) {
        path += "新";
    }
    LogRecord r = Lock();
    r.path = path;
    std::string expected = "/x";
    for (std::size_t i = 0; i < (kLogFieldLimit - 2) / 2; ++i) {
        expected += common::Utf8ToCp936("新");
    }
    EXPECT_NE(FormatLogRecord(r, Noon()).find(common::Utf8ToCp936(" 页面:www.a.com") + expected +
                                              common::Utf8ToCp936(" 原因:")),
              std::string::npos);
}

class LogWriterTest : public ::testing::Test {
protected:
    TempFolder folder{"defense-log"};
    std::string Log() const { return folder.Read("tesvo_cc.log"); }
    static std::size_t Lines(const std::string& text) {
        std::size_t n = 0;
        for (std::size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2)) {
            ++n;
        }
        return n;
    }
};

TEST_F(LogWriterTest, AppendsAndFollowsAFileTheConsoleReplaced) {
    LogWriter writer(folder.Path());
    writer.Write(Lock());
    writer.Write(Lock());
    EXPECT_EQ(Lines(Log()), 2u);
    // The console saves by writing a new file and renaming it over the old one.
    folder.Write("new.log", "edited\r\n");
    std::filesystem::rename(folder.File("new.log"), folder.File("tesvo_cc.log"));
    writer.Write(Lock());
    const std::string text = Log();
    EXPECT_TRUE(text.starts_with("edited\r\n"));
    EXPECT_EQ(Lines(text), 2u);
    EXPECT_EQ(writer.Dropped(), 0u);
}

TEST_F(LogWriterTest, DropsAndCountsWhatCannotBeWrittenSafely) {
    LogWriter missing(folder.File("no-such-folder"));
    missing.Write(Lock());
    EXPECT_EQ(missing.Dropped(), 1u);

    // A link planted where the log should be: the target stays untouched.
    folder.Write("victim", "keep");
    ASSERT_EQ(::symlink(folder.File("victim").c_str(), folder.File("tesvo_cc.log").c_str()), 0);
    LogWriter writer(folder.Path());
    writer.Write(Lock());
    EXPECT_EQ(folder.Read("victim"), "keep");
    std::filesystem::remove(folder.File("tesvo_cc.log"));

    // A second name for another file, and a FIFO that nobody reads (must not hang).
    ASSERT_EQ(::link(folder.File("victim").c_str(), folder.File("tesvo_cc.log").c_str()), 0);
    writer.Write(Lock());
    EXPECT_EQ(folder.Read("victim"), "keep");
    std::filesystem::remove(folder.File("tesvo_cc.log"));
    ASSERT_EQ(::mkfifo(folder.File("tesvo_cc.log").c_str(), 0600), 0);
    writer.Write(Lock());
    EXPECT_EQ(writer.Dropped(), 3u);
}

TEST_F(LogWriterTest, AFullLogTakesNoMoreRecordsUntilItIsCleared) {
    LogWriter measure(folder.File("measure"));
    std::filesystem::create_directory(folder.File("measure"));
    measure.Write(Lock());
    const std::uint64_t record = std::filesystem::file_size(folder.File("measure/tesvo_cc.log"));

    LogWriter writer(folder.Path(), 2 * record + record / 2);
    for (int i = 0; i < 5; ++i) {
        writer.Write(Lock());
    }
    EXPECT_EQ(Lines(Log()), 2u);
    EXPECT_EQ(writer.Dropped(), 3u);
    // The console empties the log in place: records come again.
    std::filesystem::resize_file(folder.File("tesvo_cc.log"), 0);
    writer.Write(Lock());
    EXPECT_EQ(Lines(Log()), 1u);
}

TEST_F(LogWriterTest, RecordsOfManyWritersNeverInterleave) {
    LogWriter writer(folder.Path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&writer, t] {
            LogRecord r = Lock();
            const std::string agent(200, static_cast<char>('a' + t));
            r.userAgent = agent;
            for (int i = 0; i < 200; ++i) {
                writer.Write(r);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::istringstream in(Log());
    std::string line;
    std::size_t count = 0;
    while (std::getline(in, line)) {
        ++count;
        ASSERT_TRUE(line.ends_with('\r'));
        const std::string tail = line.substr(line.size() - 201, 200);
        EXPECT_EQ(tail, std::string(200, tail[0]));
    }
    EXPECT_EQ(count, 800u);
}

}  // namespace
