/*
 * Checks the parsing of the component's figures text and the reading of its figures file.
 * ParseFigures needs every server key exactly once, with a non-negative integer that fits. The
 * farm keys form an optional group that is dropped whole if any of them is missing or unreadable.
 * ReadFreshComponentFigures also requires a regular file of limited size, not a link or FIFO,
 * whose ServerPid is alive and whose UpdatedAt is recent. The last test shows the system counters
 * reporting these figures as the single _Total web service entry.
 */
#include "platform/posix/ComponentFigures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/SystemCounters.h"
#include "support/TempFolder.h"

namespace {

using formats::ParseFigures;
using platform::posix::ReadFreshComponentFigures;
using testing_support::TempFolder;

// Builds a complete figures text with CRLF line ends and fixed counts. Only the pid and the update
// time vary.
std::string Figures(std::int64_t pid, std::int64_t updatedAt) {
    return "ServerPid=" + std::to_string(pid) + "\r\nUpdatedAt=" + std::to_string(updatedAt) +
           "\r\nCurrentConnections=12\r\nMaximumConnections=40\r\nBytesSent=3145728\r\n"
           "LockedAddresses=3\r\nRefusedRequests=900\r\nDroppedRecords=4\r\n";
}

TEST(ComponentFigures, ParsesEveryKeyAndRefusesAnythingLess) {
    // An unknown key after the known ones is ignored rather than refused.
    const auto figures = ParseFigures(Figures(77, 1700000000) + "Later=1\r\n");
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->serverPid, 77);
    EXPECT_EQ(figures->updatedAt, 1700000000);
    EXPECT_EQ(figures->currentConnections, 12);
    EXPECT_EQ(figures->maximumConnections, 40);
    EXPECT_EQ(figures->bytesSent, 3145728);
    EXPECT_EQ(figures->lockedAddresses, 3);
    EXPECT_EQ(figures->refusedRequests, 900);
    EXPECT_EQ(figures->droppedRecords, 4);

    const std::string whole = Figures(77, 1700000000);
    // whole.substr(whole.find("\r\n")) keeps everything after the ServerPid value, so each of the
    // last three cases replaces only that value.
    const std::string broken[] = {
        "",
        whole.substr(0, whole.size() / 2),                                   // cut off
        whole + "BytesSent=1\r\n",                                           // twice
        "ServerPid=-5" + whole.substr(whole.find("\r\n")),                   // negative
        "ServerPid=1e3" + whole.substr(whole.find("\r\n")),                  // not a number
        "ServerPid=9999999999999999999" + whole.substr(whole.find("\r\n")),  // too large
    };
    for (const std::string& text : broken) {
        EXPECT_FALSE(ParseFigures(text)) << text;
    }
    // Bare LF line ends and a missing final line break are accepted as well.
    EXPECT_TRUE(
        ParseFigures("ServerPid=77\nUpdatedAt=1\nCurrentConnections=1\nMaximumConnections=1\n"
                     "BytesSent=1\nLockedAddresses=0\nRefusedRequests=0\nDroppedRecords=0"));
}

TEST(ComponentFigures, AFarmServersFiguresCarryTheFarmStoresState) {
    // With no Farm keys, farm stays empty.
    EXPECT_FALSE(ParseFigures(Figures(77, 1))->farm) << "a server counting alone";
    const std::string farm =
        "FarmConnected=1\r\nFarmFailOpenSeconds=12\r\nFarmDroppedCalls=340\r\n"
        "FarmSentCalls=9000\r\nFarmBatchMicros=180\r\n";
    const auto figures = ParseFigures(Figures(77, 1) + farm);
    ASSERT_TRUE(figures && figures->farm);
    EXPECT_TRUE(figures->farm->connected);
    EXPECT_EQ(figures->farm->failOpenSeconds, 12);
    EXPECT_EQ(figures->farm->droppedCalls, 340);
    EXPECT_EQ(figures->farm->sentCalls, 9000);
    EXPECT_EQ(figures->farm->batchMicros, 180);
    // A farm key missing or unreadable leaves the farm out, never the server's own figures.
    for (const std::string& broken :
         {farm.substr(farm.find("\r\n") + 2), "FarmConnected=2\r\n" + farm.substr(farm.find("\r\n") + 2)}) {
        const auto partial = ParseFigures(Figures(77, 1) + broken);
        ASSERT_TRUE(partial) << broken;
        EXPECT_FALSE(partial->farm) << broken;
    }
}

TEST(ComponentFigures, OnlyFreshFiguresOfALiveServerInARegularFileCount) {
    TempFolder folder{"figures"};
    const std::string path = folder.File("tesvo_cc.figures");
    const std::time_t now = std::time(nullptr);
    // Two seconds old, carrying the pid of this test process, which is alive.
    folder.Write("tesvo_cc.figures", Figures(::getpid(), now - 2));
    EXPECT_TRUE(ReadFreshComponentFigures(path, now));

    // Sixty seconds old is too old for the reader to count.
    folder.Write("tesvo_cc.figures", Figures(::getpid(), now - 60));  // the server stopped writing
    EXPECT_FALSE(ReadFreshComponentFigures(path, now));

    // A forked child that exits and is reaped leaves a pid whose process has ended.
    pid_t gone = ::fork();
    if (gone == 0) {
        ::_exit(0);
    }
    ::waitpid(gone, nullptr, 0);
    folder.Write("tesvo_cc.figures", Figures(gone, now));  // its server has ended
    EXPECT_FALSE(ReadFreshComponentFigures(path, now));

    folder.Write("real", Figures(::getpid(), now));
    std::filesystem::remove(path);
    std::filesystem::create_symlink(folder.File("real"), path);
    // A link is refused even when it points at a file that would pass.
    EXPECT_FALSE(ReadFreshComponentFigures(path, now));

    std::filesystem::remove(path);
    // Opening a FIFO that has no writer blocks a plain read-only open, so the reader must refuse
    // it without hanging.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);  // must not block
    EXPECT_FALSE(ReadFreshComponentFigures(path, now));

    std::filesystem::remove(path);
    // 5000 extra bytes put the file over the size the reader accepts.
    folder.Write("tesvo_cc.figures", Figures(::getpid(), now) + std::string(5000, '#'));
    EXPECT_FALSE(ReadFreshComponentFigures(path, now));
}

TEST(ComponentFigures, TheMonitorTakesTheComponentsFiguresBeforeTheStatusPage) {
    TempFolder folder{"figures program"};
    ::setenv("TESVO_WEB_STATUS_URL", "http://127.0.0.1:9/none", 1);  // nobody answers there
    folder.Write("tesvo_cc.figures", Figures(::getpid(), std::time(nullptr)));
    auto counters = platform::CreateSystemCounters(folder.Path());
    const auto read = counters->QueryWebService(platform::WebCounterClass::Raw);
    ASSERT_TRUE(read.ok()) << read.failure().description;
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front().name, "_Total");
    EXPECT_EQ(read->front().currentConnections, 12);
    EXPECT_EQ(read->front().maximumConnections, 40);
    // BytesSent is reported as totalBytesTransferred.
    EXPECT_EQ(read->front().totalBytesTransferred, 3145728);
    EXPECT_FALSE(read->front().farm) << "a server counting alone";
    // A server of a farm: its farm store's state goes with the figures.
    folder.Write("tesvo_cc.figures", Figures(::getpid(), std::time(nullptr)) +
                                         "FarmConnected=0\r\nFarmFailOpenSeconds=42\r\nFarmDroppedCalls=3\r\n"
                                         "FarmSentCalls=90\r\nFarmBatchMicros=310\r\n");
    const auto farm =
        platform::CreateSystemCounters(folder.Path())->QueryWebService(platform::WebCounterClass::Raw);
    ::unsetenv("TESVO_WEB_STATUS_URL");
    ASSERT_TRUE(farm.ok() && farm->size() == 1u && farm->front().farm);
    EXPECT_FALSE(farm->front().farm->connected);
    EXPECT_EQ(farm->front().farm->failOpenSeconds, 42);
    EXPECT_EQ(farm->front().farm->batchMicros, 310);
}

}  // namespace
