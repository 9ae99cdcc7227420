#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace {

using testing_support::ChildProcess;
using testing_support::TempFolder;

struct stat Lstat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A program folder with a file, a program, a sub-folder, a FIFO and a link to a file outside.
class CaclsTest : public ::testing::Test {
protected:
    TempFolder root{"cacls"};
    TempFolder outside{"outside"};
    std::string folder = root.File("log");

    void SetUp() override {
        std::filesystem::create_directory(folder);
        root.Write("log/tesvo_cc.log", "x");
        root.Write("log/run", "x");
        ::chmod((folder + "/run").c_str(), 0700);
        std::filesystem::create_directory(folder + "/old");
        ::mkfifo((folder + "/fifo").c_str(), 0600);
        outside.Write("secret", "x");
        ::chmod(outside.File("secret").c_str(), 0600);
        ::symlink(outside.File("secret").c_str(), (folder + "/link").c_str());
        ::chmod(folder.c_str(), 0700);
        ::chmod((folder + "/old").c_str(), 0700);
        ::chmod((folder + "/tesvo_cc.log").c_str(), 0600);
    }

    int Run(const std::string& grant, const std::vector<std::string>& env = {}) {
        ChildProcess cacls({TESVO_CACLS_PATH, folder, "/t", "/e", "/p", grant}, env);
        const int code = cacls.Wait(10000);
        output = cacls.Output();
        return code;
    }
    std::string output;
};

TEST_F(CaclsTest, ReadForEveryoneCoversTheGroupAndNeverFollowsALink) {
    ASSERT_EQ(Run("everyone:r"), 0) << output;
    EXPECT_EQ(Lstat(folder).st_mode & 07777, 0755u);
    EXPECT_EQ(Lstat(folder + "/old").st_mode & 07777, 0755u);
    EXPECT_EQ(Lstat(folder + "/tesvo_cc.log").st_mode & 07777, 0644u);
    EXPECT_EQ(Lstat(folder + "/run").st_mode & 07777, 0755u);
    EXPECT_EQ(Lstat(folder + "/fifo").st_mode & 07777, 0600u);
    EXPECT_EQ(Lstat(outside.File("secret")).st_mode & 07777, 0600u);
}

TEST_F(CaclsTest, LockFilesKeepTheirRights) {
    // Whoever may open a lock may hold it: the console's and the metabase's locks stay private.
    root.Write("log/.tesvocc.lock", "");
    root.Write("log/old/metabase.txt.lock", "");
    for (const char* lock : {"/.tesvocc.lock", "/old/metabase.txt.lock"}) {
        ::chmod((folder + lock).c_str(), 0600);
    }
    for (const char* grant : {"everyone:r", "everyone:c"}) {
        ASSERT_EQ(Run(grant, {"TESVO_WEB_SERVER_ACCOUNT=root"}), 0) << output;
        for (const char* lock : {"/.tesvocc.lock", "/old/metabase.txt.lock"}) {
            EXPECT_EQ(Lstat(folder + lock).st_mode & 07777, 0600u) << grant << lock;
        }
    }
    EXPECT_EQ(Lstat(folder + "/old").st_mode & S_IRWXO, S_IROTH | S_IXOTH);  // the rest was done
}

TEST_F(CaclsTest, ChangeGoesToTheWebServersAccountNotToEveryLocalUser) {
    // The web server's own account where the superuser may hand the group to it, else ours.
    const passwd* account = ::geteuid() == 0 ? ::getpwnam("www-data") : nullptr;
    account = account != nullptr ? account : ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    ASSERT_EQ(Run("everyone:c", {std::string("TESVO_WEB_SERVER_ACCOUNT=") + account->pw_name}), 0) << output;
    for (const char* entry : {"", "/old", "/tesvo_cc.log"}) {
        const struct stat st = Lstat(folder + entry);
        EXPECT_EQ(st.st_gid, account->pw_gid) << entry;
        EXPECT_EQ(st.st_mode & S_IRWXO & ~S_IXOTH, S_IROTH) << entry;  // others read, never write
        EXPECT_NE(st.st_mode & S_IWGRP, 0u) << entry;
    }
    EXPECT_NE(Lstat(folder).st_mode & S_ISGID, 0u);  // new files keep the account's group
    EXPECT_EQ(Lstat(outside.File("secret")).st_mode & 07777, 0600u);

    // An account that does not exist: nothing is granted to anybody.
    TempFolder fresh;
    folder = fresh.Path();
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(Run("everyone:c", {"TESVO_WEB_SERVER_ACCOUNT=no-such-account-here"}), 1);
    EXPECT_NE(output.find("no-such-account-here"), std::string::npos);
    EXPECT_EQ(Lstat(folder).st_mode & 07777, 0700u);
}

// A second name in the tree for a file outside it (where the system lets anyone link to another
// user's file): opening up the name would open up the file outside.
TEST_F(CaclsTest, AFileWithAnotherNameIsLeftAsItIsAndReported) {
    ASSERT_EQ(::link(outside.File("secret").c_str(), (folder + "/planted").c_str()), 0);
    const struct stat before = Lstat(outside.File("secret"));
    const passwd* account = ::geteuid() == 0 ? ::getpwnam("www-data") : nullptr;
    account = account != nullptr ? account : ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    for (const char* grant : {"everyone:r", "everyone:c"}) {
        SCOPED_TRACE(grant);
        EXPECT_EQ(Run(grant, {std::string("TESVO_WEB_SERVER_ACCOUNT=") + account->pw_name}), 1) << output;
        EXPECT_NE(output.find(folder + "/planted: 该文件有多个硬链接"), std::string::npos) << output;
        const struct stat after = Lstat(outside.File("secret"));
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_NE(Lstat(folder + "/tesvo_cc.log").st_mode & S_IROTH, 0u);  // the rest is done
    }
}

}  // namespace
