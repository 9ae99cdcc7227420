#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileWrite.h"
#include "support/OtherUser.h"
#include "support/TempFolder.h"

namespace {

using testing_support::TempFolder;

bool HasLatinLetter(const std::string& text) {
    for (const char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    while (const dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    if (dir != nullptr) {
        ::closedir(dir);
    }
    return names;
}

// What someone who may write the folder can put where the file should be, and the words of the
// reason every write gives for refusing it.
struct HostileEntry {
    const char* what;
    std::function<void(const TempFolder&, const std::string& path)> make;
    const char* why;
};

const HostileEntry kHostileEntries[] = {
    {"link to a secret file",
     [](const TempFolder& folder, const std::string& path) {
         ASSERT_EQ(::symlink(folder.File("secret").c_str(), path.c_str()), 0);
     },
     "符号链接"},
    {"hard link to a secret file",
     [](const TempFolder& folder, const std::string& path) {
         ASSERT_EQ(::link(folder.File("secret").c_str(), path.c_str()), 0);
     },
     "硬链接"},
    {"dangling link",
     [](const TempFolder& folder, const std::string& path) {
         ASSERT_EQ(::symlink(folder.File("nowhere").c_str(), path.c_str()), 0);
     },
     "符号链接"},
    {"link to /dev/zero",
     [](const TempFolder&, const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); },
     "符号链接"},
    {"FIFO", [](const TempFolder&, const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); },
     "不是普通文件"},
    {"folder", [](const TempFolder&, const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0777), 0); },
     "文件夹"},
};

TEST(FileWrite, HostileEntriesAreRefusedWithoutFollowingOrBlocking) {
    for (const HostileEntry& entry : kHostileEntries) {
        SCOPED_TRACE(entry.what);
        TempFolder folder;
        folder.Write("secret", "root only\n");
        ASSERT_EQ(::chmod(folder.File("secret").c_str(), 0600), 0);
        const std::string path = folder.File("tesvo_cc.log");
        entry.make(folder, path);
        struct stat planted {};
        ASSERT_EQ(::lstat(path.c_str(), &planted), 0);

        const auto expectRefused = [&](const common::Status& status) {
            ASSERT_FALSE(status.ok());
            EXPECT_NE(status.failure().description.find(entry.why), std::string::npos)
                << status.failure().description;
            EXPECT_FALSE(HasLatinLetter(status.failure().description)) << status.failure().description;
        };
        expectRefused(platform::ReplaceFileContents(path, "replaced"));
        expectRefused(platform::EmptyFile(path));
        expectRefused(platform::AppendFileContents(path, "appended"));
        const auto opened = platform::RegularFile::Open(path);
        EXPECT_FALSE(opened.ok());
        const auto stamp = platform::StampOf(path);
        EXPECT_FALSE(stamp.ok());

        EXPECT_EQ(folder.Read("secret"), "root only\n");
        struct stat secret {};
        ASSERT_EQ(::lstat(folder.File("secret").c_str(), &secret), 0);
        EXPECT_EQ(secret.st_mode & 07777, 0600u);
        EXPECT_FALSE(folder.Exists("nowhere"));
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, planted.st_ino);  // left as it was
        EXPECT_EQ(st.st_mode, planted.st_mode);
        EXPECT_EQ(Entries(folder.Path()).size(), 2u) << "no temporary file stays behind";
    }
}

TEST(FileWrite, EveryReasonIsChinese) {
    for (int error = 1; error < 134; ++error) {
        EXPECT_FALSE(HasLatinLetter(platform::DescribeSystemError(error)))
            << error << ": " << platform::DescribeSystemError(error);
    }
}

// A writer killed in the middle of a save: its file size limit ends it with SIGXFSZ once it has
// written a part of the temporary file.
pid_t KilledWriter(const std::string& path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit limit{1 << 16, 1 << 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)platform::ReplaceFileContents(path, std::string(1 << 20, 'x'));
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
    return pid;
}

TEST(FileWrite, AWriterKilledMidSaveLeavesOneTemporaryFileThatTheNextWriteRemoves) {
    TempFolder folder;
    folder.Write("tesvo_cc.ini", "old\r\n");
    const std::string path = folder.File("tesvo_cc.ini");
    for (int kill = 0; kill < 4; ++kill) {
        KilledWriter(path);
        EXPECT_EQ(Entries(folder.Path()).size(), 2u) << "after kill " << kill;
        EXPECT_EQ(folder.Read("tesvo_cc.ini"), "old\r\n");
    }
    ASSERT_TRUE(platform::ReplaceFileContents(path, "new\r\n").ok());
    EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"tesvo_cc.ini"});
    EXPECT_EQ(folder.Read("tesvo_cc.ini"), "new\r\n");
}

TEST(FileWrite, NothingPlantedAtAGuessableTemporaryNameBlocksASave) {
    // Whoever may write the folder knows the writer's process id: folders at every name made of
    // it (the old form, and the new one with a guessed random part) block nothing.
    TempFolder folder;
    folder.Write("tesvo_cc.log", "old\r\n");
    const std::string pid = std::to_string(::getpid());
    for (const std::string& planted :
         {".tesvo_cc.log." + pid + ".tmp", ".tesvo_cc.log." + pid + ".0000000000000000.tmp"}) {
        ASSERT_EQ(::mkdir(folder.File(planted).c_str(), 0755), 0);
    }
    ASSERT_TRUE(platform::ReplaceFileContents(folder.File("tesvo_cc.log"), "new\r\n").ok());
    EXPECT_EQ(folder.Read("tesvo_cc.log"), "new\r\n");
    EXPECT_EQ(Entries(folder.Path()).size(), 3u) << "the planted folders are left alone";
}

TEST(FileWrite, AFileAnotherUserMayWriteInAFolderHeMayNotIsWrittenInPlace) {
    if (!testing_support::CanActAsAnotherUser()) {
        GTEST_SKIP() << "needs the superuser to act as another user";
    }
    TempFolder folder;
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    folder.Write("tesvo_cc.ini", "a long old text that the new one is shorter than\r\n");
    const std::string path = folder.File("tesvo_cc.ini");
    ASSERT_EQ(::chown(path.c_str(), testing_support::NobodyUid(), testing_support::NobodyGid()), 0);
    EXPECT_EQ(testing_support::RunAsNobody(
                  [&] { return platform::ReplaceFileContents(path, "new\r\n").ok() ? 0 : 1; }),
              0);
    EXPECT_EQ(folder.Read("tesvo_cc.ini"), "new\r\n");
    EXPECT_EQ(Entries(folder.Path()).size(), 1u);
    // A file he may not write stays refused.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(
        testing_support::RunAsNobody([&] { return platform::ReplaceFileContents(path, "x").ok() ? 0 : 1; }),
        1);
    EXPECT_EQ(folder.Read("tesvo_cc.ini"), "new\r\n");
}

// A POSIX access list in the kernel's form: the owner and the group read and write, `reader` may
// read, others nothing.
std::vector<char> AccessList(std::uint32_t reader) {
    struct Entry {
        std::uint16_t tag;
        std::uint16_t perm;
        std::uint32_t id;
    };
    const std::uint32_t version = 2;
    const Entry entries[] = {
        {0x01, 6, ~0u}, {0x02, 4, reader}, {0x04, 6, ~0u}, {0x10, 6, ~0u}, {0x20, 0, ~0u}};
    std::vector<char> bytes(sizeof version + sizeof entries);
    std::memcpy(bytes.data(), &version, sizeof version);
    std::memcpy(bytes.data() + sizeof version, entries, sizeof entries);
    return bytes;
}

std::string Attribute(const std::string& path, const char* name) {
    char value[256];
    const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(size));
}

TEST(FileWrite, ASaveKeepsTheAccessListAndOtherExtendedAttributes) {
    TempFolder folder;
    folder.Write("tesvo_cc.ini", "old\r\n");
    const std::string path = folder.File("tesvo_cc.ini");
    const std::vector<char> acl = AccessList(33);
    if (::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
        ::setxattr(path.c_str(), "user.note", "kept", 4, 0) != 0) {
        GTEST_SKIP() << "the temporary folder's file system has no access lists or user attributes";
    }
    const std::string aclBefore = Attribute(path, "system.posix_acl_access");
    ASSERT_TRUE(platform::ReplaceFileContents(path, "new\r\n").ok());
    EXPECT_EQ(folder.Read("tesvo_cc.ini"), "new\r\n");
    EXPECT_EQ(Attribute(path, "system.posix_acl_access"), aclBefore);
    EXPECT_EQ(Attribute(path, "user.note"), "kept");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

}  // namespace
