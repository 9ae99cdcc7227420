#include "defense/host/FiguresFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace defense::host {
namespace {

using testing_support::TempFolder;

TEST(FiguresFile, HoldsExactlyTheSevenKeysInOrderWithCrLf) {
    ServerFigures figures;
    figures.serverPid = 4321;
    figures.updatedAt = 1'800'000'000;
    figures.currentConnections = 12;
    figures.maximumConnections = 250;
    figures.bytesSent = 10'000'000'000ULL;
    figures.lockedAddresses = 3;
    figures.refusedRequests = 77;
    figures.droppedRecords = 5;
    EXPECT_EQ(FormatFigures(figures),
              "ServerPid=4321\r\nUpdatedAt=1800000000\r\nCurrentConnections=12\r\nMaximumConnections=250\r\n"
              "BytesSent=10000000000\r\nLockedAddresses=3\r\nRefusedRequests=77\r\nDroppedRecords=5\r\n");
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
