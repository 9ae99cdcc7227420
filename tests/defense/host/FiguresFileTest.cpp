#include "defense/host/FiguresFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "defense/AddressList.h"
#include "defense/ClientKey.h"
#include "defense/host/LockedListFile.h"
#include "formats/PublishedFigures.h"
#include "platform/posix/ComponentFigures.h"
#include "platform/posix/LockedClients.h"
#include "support/TempFolder.h"

namespace defense::host {
namespace {

using testing_support::TempFolder;

formats::Figures SomeFigures() {
    formats::Figures figures;
    figures.serverPid = ::getpid();
    figures.updatedAt = std::time(nullptr);
    figures.currentConnections = 12;
    figures.maximumConnections = 250;
    figures.bytesSent = 10'000'000'000LL;
    figures.lockedAddresses = 3;
    figures.refusedRequests = 77;
    figures.droppedRecords = 5;
    return figures;
}

TEST(FiguresFile, HoldsEveryKeyInOrderWithCrLf) {
    formats::Figures figures = SomeFigures();
    figures.serverPid = 4321;
    figures.updatedAt = 1'800'000'000;
    EXPECT_EQ(formats::FormatFigures(figures),
              "ServerPid=4321\r\nUpdatedAt=1800000000\r\nCurrentConnections=12\r\nMaximumConnections=250\r\n"
              "BytesSent=10000000000\r\nLockedAddresses=3\r\nRefusedRequests=77\r\nDroppedRecords=5\r\n");
}

// What the component publishes is what the console reads back, figure for figure and client for client.
TEST(FiguresFile, TheConsoleReadsBackWhatTheComponentPublishes) {
    const TempFolder folder("published");
    const formats::Figures figures = SomeFigures();
    ASSERT_TRUE(PublishFiguresFile(folder.File("tesvo_cc.figures"), formats::FormatFigures(figures)).ok());
    const auto read =
        platform::posix::ReadFreshComponentFigures(folder.File("tesvo_cc.figures"), figures.updatedAt);
    ASSERT_TRUE(read);
    EXPECT_EQ(formats::FormatFigures(*read), formats::FormatFigures(figures));

    const Millis now = 50'000;
    std::vector<LockedClient> clients(2);
    clients[0].address = *ParseAddress("192.0.2.7");
    clients[0].rule = Rule::PageRate;
    clients[0].until = now + 1'800'000;
    clients[0].page = "www.example.com/a b%\t\xe4\xb8\xad.php";
    clients[1].address = CountingKey(*ParseAddress("2001:db8:1:2:3:4:5:6"), 48);
    clients[1].rule = Rule::InProgress;
    clients[1].until = now + 1;  // under a second left: still listed as one
    LockedListHeader header;
    header.serverPid = figures.serverPid;
    header.updatedAt = figures.updatedAt;
    header.lockedNow = 5;
    ASSERT_TRUE(
        PublishFiguresFile(folder.File("tesvo_cc.locked"), FormatLockedList(header, clients, now, 48)).ok());
    const auto list = platform::posix::ReadFreshLockedList(folder.File("tesvo_cc.locked"), figures.updatedAt);
    ASSERT_TRUE(list.ok()) << list.failure().description;
    EXPECT_EQ(list->unlisted, 3u);
    ASSERT_EQ(list->entries.size(), 2u);
    EXPECT_EQ(list->entries[0].address, "192.0.2.7");
    EXPECT_EQ(list->entries[0].rule, "CCServerPower");
    EXPECT_EQ(list->entries[0].page, "www.example.com/a%20b%25%09%E4%B8%AD.php");
    EXPECT_EQ(list->entries[0].secondsLeft, 1800);
    EXPECT_EQ(list->entries[1].address, "2001:db8:1::/48");
    EXPECT_EQ(list->entries[1].rule, "CCMaxIpHits");
    EXPECT_EQ(list->entries[1].secondsLeft, 1);

    // What the administrator types is found in the entry that holds it, however it is spelt.
    const struct {
        const char* typed;
        const char* entry;  // null: no entry holds it
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"192.0.2.8", nullptr},
        {"2001:db8:1:ffff::9", "2001:db8:1::/48"},
        {"2001:DB8:1::/56", "2001:db8:1::/48"},
        {"2001:db8:1::/32", nullptr},
        {"2001:db8:2::1", nullptr},
        {"2001:db8:1::/129", nullptr},
        {"not an address", nullptr},
    };
    for (const auto& c : cases) {
        const auto found = platform::posix::ListedEntryFor(*list, c.typed);
        EXPECT_EQ(found.ok() ? found.value() : std::string("-"), c.entry ? c.entry : "-") << c.typed;
    }
}

TEST(FiguresFile, ReplacesALinkInsteadOfWritingThroughIt) {
    const TempFolder folder("figures");
    folder.Write("victim", "keep");
    ASSERT_EQ(::symlink(folder.File("victim").c_str(), folder.File("tesvo_cc.figures").c_str()), 0);

    ASSERT_TRUE(PublishFiguresFile(folder.File("tesvo_cc.figures"), "ServerPid=1\r\n").ok());

    EXPECT_EQ(folder.Read("victim"), "keep");
    struct stat st {};
    ASSERT_EQ(::lstat(folder.File("tesvo_cc.figures").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(folder.Read("tesvo_cc.figures"), "ServerPid=1\r\n");
}

TEST(FiguresFile, FailureLeavesNoTemporaryFileBehind) {
    const TempFolder folder("figures");
    ASSERT_EQ(::mkdir(folder.File("tesvo_cc.figures").c_str(), 0755), 0);
    folder.Write("tesvo_cc.figures/inside", "x");  // a non-empty folder cannot be renamed over

    const common::Status status = PublishFiguresFile(folder.File("tesvo_cc.figures"), "ServerPid=1\r\n");

    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.failure().description.find("tesvo_cc.figures"), std::string::npos);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"tesvo_cc.figures"});
}

}  // namespace
}  // namespace defense::host
