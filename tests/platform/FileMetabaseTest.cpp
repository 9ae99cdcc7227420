/*
 * Exercises FileMetabase, a text store of bracketed object sections with Key = value lines, bound
 * by IIS-style paths and committed with SetInfo. It also exercises MergeCommaList, which merges
 * comma lists. Hosts other than localhost are refused, and paths and key names match without
 * regard to letter case. A commit rewrites only the lines it changed and keeps the file's line
 * ends and other writers' changes. It waits for the store's lock file and for hand edits to
 * finish, and it leaves the store as it was when it cannot read, write or lock it. Recycle runs a
 * pool's ReloadCommand.
 */
#include "platform/posix/FileMetabase.h"
#include "platform/posix/MetabaseMerge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "support/TempFolder.h"

namespace {

using platform::posix::FileMetabase;
using platform::posix::MergeCommaList;
using testing_support::TempFolder;

// The sample holds a comment line, unquoted and quoted values, trailing blanks, an empty line and
// a comment inside an object. Tests can then check that a commit leaves all of these as written.
constexpr std::string_view kStore =
    "# kept as written\n"
    "[W3SVC/Filters]\n"
    "KeyType = IIsFilters\n"
    "FilterLoadOrder = \"A,tesvo_cc\"   \n"
    "\n"
    "[W3SVC/Filters/tesvo_cc]\n"
    "KeyType = \"IIsFilter\"\n"
    "FilterPath = \"/opt/tesvo/tesvo_cc.so\"\n"
    "; a comment inside an object\n"
    "[W3SVC/AppPools]\n"
    "[W3SVC/AppPools/Pool1]\n"
    "AppPoolState = Started\n";

class FileMetabaseTest : public ::testing::Test {
protected:
    TempFolder folder{"metabase"};
    std::string storePath = folder.File("metabase.txt");
    // Declared after folder and storePath because members are initialised in declaration order.
    // The file itself is written later in SetUp, before any Bind reads it.
    FileMetabase store{storePath, folder.Path()};

    void SetUp() override { folder.Write("metabase.txt", kStore); }

    // Records a failed bind with its description and returns nullptr instead of the object.
    std::unique_ptr<platform::MetabaseObject> Bind(std::string_view path) {
        auto bound = store.Bind(path);
        EXPECT_TRUE(bound.ok()) << (bound.ok() ? "" : bound.failure().description);
        return bound.ok() ? std::move(bound).value() : nullptr;
    }
};

TEST_F(FileMetabaseTest, PropertyTextRoundTripsExactly) {
    // Blanks, quotes, backslashes, CR LF, an embedded NUL, non-ASCII text, and text that looks
    // like a comment or a section header must all come back byte for byte. The length-8
    // constructor keeps the NUL inside the string.
    const std::vector<std::string> values = {
        "",
        "A, tesvo_cc",
        "   ,tesvo_cc",
        "Tesvo_CC,,A,",
        "tab\there",
        "quote \" and \\ slash",
        "line\r\nbreak",
        "TesvoCC防御组件",
        "trailing  ",
        "# not a comment",
        std::string("nul\0byte", 8),
        "[x]",
    };
    for (const std::string& value : values) {
        auto filters = Bind("IIS://LocalHost/W3SVC/Filters");
        ASSERT_TRUE(filters->Put("FilterLoadOrder", value).ok());
        ASSERT_TRUE(filters->SetInfo().ok());
        // A fresh FileMetabase rereads the file, so the value cannot come from the first object's
        // memory. Path and key are given in a different letter case on purpose.
        FileMetabase fresh(storePath, folder.Path());
        EXPECT_EQ(*fresh.Bind("IIS://localhost/w3svc/FILTERS").value()->Get("filterloadorder"), value);
    }
}

TEST_F(FileMetabaseTest, CommitChangesOnlyTheCommittedLines) {
    auto filters = Bind("IIS://LocalHost/W3SVC/Filters");
    ASSERT_TRUE(filters->Put("FilterLoadOrder", "A").ok());
    ASSERT_TRUE(filters->Put("NewOne", "x").ok());
    ASSERT_TRUE(filters->SetInfo().ok());
    std::string expected(kStore);
    const std::string old = "FilterLoadOrder = \"A,tesvo_cc\"   ";
    // Only that line changes: its value is now quoted, its trailing blanks go, and the new key
    // follows it inside the same section, before the blank line.
    expected.replace(expected.find(old), old.size(), "FilterLoadOrder = \"A\"\nNewOne = \"x\"");
    EXPECT_EQ(folder.Read("metabase.txt"), expected);
}

TEST_F(FileMetabaseTest, CreatedChildIsStoredAtItsFirstCommitAndFoundAgain) {
    auto filters = Bind("IIS://LocalHost/W3SVC/Filters");
    EXPECT_FALSE(filters->Create("IIsFilter", "tesvo_cc").ok());  // exists already
    // A name containing a slash would make a deeper path, so it is refused.
    EXPECT_FALSE(filters->Create("IIsFilter", "a/b").ok());
    auto created = filters->Create("IIsFilter", "other");
    ASSERT_TRUE(created.ok());
    // The created child exists only in memory until its own SetInfo.
    EXPECT_FALSE(filters->GetObject("IIsFilter", "other").ok());  // nothing stored before SetInfo
    ASSERT_TRUE(created.value()->PutFlag("FilterEnabled", true).ok());
    ASSERT_TRUE(created.value()->SetInfo().ok());
    auto found = filters->GetObject("IIsFilter", "OTHER");
    ASSERT_TRUE(found.ok());
    // PutFlag(true) is stored as the text TRUE.
    EXPECT_EQ(*found.value()->Get("FilterEnabled"), "TRUE");
    EXPECT_FALSE(filters->GetObject("IIsWebServer", "other").ok());  // the wrong class
    // A new section is appended after a blank line and starts with its KeyType.
    EXPECT_NE(folder.Read("metabase.txt").find("\n\n[W3SVC/Filters/other]\nKeyType = \"IIsFilter\"\n"),
              std::string::npos);
}

TEST_F(FileMetabaseTest, ChildrenComeInTheFilesOrder) {
    // Deeper is a grandchild, so Children lists only B and A, in file order rather than sorted.
    folder.Write("metabase.txt",
                 "[W3SVC/AppPools]\n[W3SVC/AppPools/B]\n[W3SVC/AppPools/B/Deeper]\n[W3SVC/AppPools/A]\n");
    auto children = Bind("IIS://localhost/W3SVC/AppPools")->Children();
    ASSERT_TRUE(children.ok());
    ASSERT_EQ(children.value().size(), 2u);
    EXPECT_EQ(children.value()[0]->Name(), "B");
    EXPECT_EQ(children.value()[1]->Name(), "A");
}

TEST_F(FileMetabaseTest, UnreadableStoresFailToBindWithAClearDescription) {
    struct Case {
        const char* content;
        const char* expected;  // part of the description
    };
    // The cases are an unclosed bracket, a key before any section, a line without =, an
    // unterminated quote, an unknown escape, and a section or key repeated in another letter case.
    // Each expected fragment names the line at fault.
    const Case cases[] = {
        {"[W3SVC/Filters\n", "第 1 行"},
        {"FilterLoadOrder = x\n", "第 1 行"},
        {"[W3SVC]\nbroken line\n", "第 2 行"},
        {"[W3SVC]\nA = \"open\n", "第 2 行"},
        {"[W3SVC]\nA = \"bad \\q escape\"\n", "第 2 行"},
        {"[W3SVC]\n[w3svc]\n", "第 2 行"},
        {"[W3SVC]\nA = 1\na = 2\n", "第 3 行"},
        {"", "没有对象"},  // an empty store holds no objects
    };
    for (const Case& c : cases) {
        folder.Write("metabase.txt", c.content);
        auto bound = store.Bind("IIS://localhost/W3SVC");
        ASSERT_FALSE(bound.ok()) << c.content;
        EXPECT_NE(bound.failure().description.find(c.expected), std::string::npos)
            << c.content << " -> " << bound.failure().description;
    }
    // A missing file's description names its path, and a host other than localhost does not bind.
    std::filesystem::remove(storePath);
    auto missing = store.Bind("IIS://LocalHost/W3SVC/Filters");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.failure().description.find(storePath), std::string::npos);
    EXPECT_FALSE(store.Bind("IIS://elsewhere/W3SVC/Filters").ok());
}

TEST_F(FileMetabaseTest, AStoreThatCannotBeWrittenIsLeftUntouched) {
    auto filters = Bind("IIS://LocalHost/W3SVC/Filters");
    ASSERT_TRUE(filters->Put("FilterLoadOrder", "changed").ok());

    // Broken by hand after the bind: the commit must not replace what it cannot read.
    folder.Write("metabase.txt", "[W3SVC/Filters]\nbroken\n");
    auto commit = filters->SetInfo();
    ASSERT_FALSE(commit.ok());
    EXPECT_NE(commit.failure().description.find("无法解析"), std::string::npos);
    EXPECT_EQ(folder.Read("metabase.txt"), "[W3SVC/Filters]\nbroken\n");

    folder.Write("metabase.txt", kStore);
    // With the file read-only, the commit fails and the file keeps exactly the kStore text.
    std::filesystem::permissions(storePath, std::filesystem::perms::owner_read);
    commit = filters->SetInfo();
    ASSERT_FALSE(commit.ok());
    EXPECT_NE(commit.failure().description.find("只读"), std::string::npos);
    EXPECT_EQ(folder.Read("metabase.txt"), kStore);
    std::filesystem::permissions(storePath,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Another writer holds the store's lock for longer than a commit waits.
    const int other = ::open((storePath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    commit = filters->SetInfo();
    ::close(other);
    ASSERT_FALSE(commit.ok());
    EXPECT_NE(commit.failure().description.find("另一个程序"), std::string::npos);
    EXPECT_EQ(folder.Read("metabase.txt"), kStore);

    // The same object still holds its pending change and commits it once the store is writable and
    // unlocked.
    EXPECT_TRUE(filters->SetInfo().ok());
    EXPECT_NE(folder.Read("metabase.txt").find("FilterLoadOrder = \"changed\"\n"), std::string::npos);
}

TEST_F(FileMetabaseTest, CommitKeepsAnotherWritersChangesAndTheFilesLineEnds) {
    // The object is bound to one text, then ByHand is added to the file by hand. The commit
    // applies its own change to the file as it is now and keeps CRLF.
    folder.Write("metabase.txt", "[W3SVC/Filters]\r\nFilterLoadOrder = A\r\n[W3SVC/AppPools]\r\n");
    auto filters = Bind("IIS://LocalHost/W3SVC/Filters");
    folder.Write("metabase.txt",
                 "[W3SVC/Filters]\r\nFilterLoadOrder = A\r\n[W3SVC/AppPools]\r\nByHand = 1\r\n");
    ASSERT_TRUE(filters->Put("FilterLoadOrder", "A,B").ok());
    ASSERT_TRUE(filters->SetInfo().ok());
    EXPECT_EQ(folder.Read("metabase.txt"),
              "[W3SVC/Filters]\r\nFilterLoadOrder = \"A,B\"\r\n[W3SVC/AppPools]\r\nByHand = 1\r\n");
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        // rfind with position 0 matches a prefix, so no file whose name starts with .metabase may
        // remain.
        EXPECT_NE(entry.path().filename().string().rfind(".metabase", 0), 0u);  // no temporary file left
    }

    // A store reached through a link stays a link; the file it points to changes.
    std::filesystem::create_symlink(storePath, folder.File("link.txt"));
    FileMetabase linked(folder.File("link.txt"), folder.Path());
    auto viaLink = linked.Bind("IIS://LocalHost/W3SVC/Filters").value();
    ASSERT_TRUE(viaLink->Put("FilterLoadOrder", "C").ok());
    ASSERT_TRUE(viaLink->SetInfo().ok());
    EXPECT_TRUE(std::filesystem::is_symlink(folder.File("link.txt")));
    EXPECT_NE(folder.Read("metabase.txt").find("FilterLoadOrder = \"C\"\r\n"), std::string::npos);
}

TEST_F(FileMetabaseTest, RecyclingRunsTheReloadCommandOfRunningPoolsOnly) {
    const std::string marker = folder.File("reloaded by 池");
    // The ReloadCommand value wraps the marker path, which holds a blank and non-ASCII text, in
    // escaped quotes, so the path must reach touch as one piece.
    folder.Write("metabase.txt",
                 "[W3SVC/AppPools]\n"
                 "[W3SVC/AppPools/Running]\nReloadCommand = \"touch \\\"" +
                     marker +
                     "\\\"\"\n"
                     "[W3SVC/AppPools/Stopped]\nAppPoolState = Stopped\n"
                     "[W3SVC/AppPools/Failing]\nReloadCommand = false\n"
                     "[W3SVC/AppPools/Missing]\nReloadCommand = \"/no/such/program\"\n");
    auto pools = Bind("IIS://localhost/W3SVC/AppPools")->Children();
    ASSERT_TRUE(pools.ok());
    ASSERT_EQ(pools.value().size(), 4u);
    // Children come in file order: Running, Stopped, Failing, Missing.
    EXPECT_TRUE(pools.value()[0]->Recycle().ok());
    EXPECT_TRUE(std::filesystem::exists(marker));
    const auto stopped = pools.value()[1]->Recycle();
    ASSERT_FALSE(stopped.ok());
    EXPECT_NE(stopped.failure().description.find("已停止"), std::string::npos);
    const auto failing = pools.value()[2]->Recycle();
    ASSERT_FALSE(failing.ok());
    EXPECT_NE(failing.failure().description.find("退出码 1"), std::string::npos);
    EXPECT_FALSE(pools.value()[3]->Recycle().ok());
    // Only the pool whose command ran is counted, and the stopped pool not at all.
    EXPECT_EQ(store.RecycleCount("W3SVC/AppPools/Running"), 1);
    EXPECT_EQ(store.RecycleCount("W3SVC/AppPools/Stopped"), 0);
    // The AppPools object itself is not a pool and cannot be recycled.
    EXPECT_FALSE(Bind("IIS://localhost/W3SVC/AppPools")->Recycle().ok());  // not a pool
}

TEST_F(FileMetabaseTest, AHandEditWrittenInPlaceIsNeverCommittedHalfWritten) {
    // 200 objects, written in place the way an editor or "cat >" does: truncate, then write in
    // two parts. The commit starts between the parts.
    std::string whole = "[W3SVC/Filters]\nFilterLoadOrder = A\n";
    for (int i = 0; i < 200; ++i) {
        whole += "[W3SVC/Sites/S" + std::to_string(i) + "]\nKeyType = IIsWebServer\n";
    }
    auto filters = Bind("IIS://LocalHost/W3SVC/Filters");
    ASSERT_TRUE(filters->Put("FilterLoadOrder", "A,B").ok());

    // Set once the first half is on disk, so the commit starts while the file is truncated and
    // half written.
    std::atomic<bool> halfWritten = false;
    std::thread editor([&] {
        const int fd = ::open(storePath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        const std::size_t half = whole.size() / 2;
        EXPECT_EQ(::write(fd, whole.data(), half), static_cast<ssize_t>(half));
        halfWritten = true;
        // The pause makes the half-written state last 60 ms. The commit must wait for the whole
        // text instead of reading or replacing the half.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_EQ(::write(fd, whole.data() + half, whole.size() - half),
                  static_cast<ssize_t>(whole.size() - half));
        ::close(fd);
    });
    while (!halfWritten) {
        std::this_thread::yield();
    }
    const auto committed = filters->SetInfo();
    editor.join();
    ASSERT_TRUE(committed.ok()) << committed.failure().description;
    std::string expected = whole;
    // 19 is the length of "FilterLoadOrder = A": 15 letters, three for " = " and one for A.
    expected.replace(expected.find("FilterLoadOrder = A"), 19, "FilterLoadOrder = \"A,B\"");
    EXPECT_EQ(folder.Read("metabase.txt"), expected);
}

// Two threads, each with its own FileMetabase, do 40 rounds of read, append, commit. Merging must
// keep every entry: A plus 80 appended, 81 in all, with A first.
TEST_F(FileMetabaseTest, TwoWritersOfTheLoadOrderKeepEachOthersEntries) {
    folder.Write("metabase.txt", "[W3SVC/Filters]\nFilterLoadOrder = \"A\"\n");
    // Waiting kStoreQuietTime after writing keeps the fresh write from looking like a hand edit
    // still in progress.
    std::this_thread::sleep_for(platform::posix::kStoreQuietTime);
    const auto writer = [&](char prefix) {
        FileMetabase own(storePath, folder.Path());
        for (int i = 0; i < 40; ++i) {
            auto filters = own.Bind("IIS://LocalHost/W3SVC/Filters");
            ASSERT_TRUE(filters.ok()) << filters.failure().description;
            const std::string order = *filters.value()->Get("FilterLoadOrder");
            ASSERT_TRUE(
                filters.value()->Put("FilterLoadOrder", order + "," + prefix + std::to_string(i)).ok());
            const auto committed = filters.value()->SetInfo();
            ASSERT_TRUE(committed.ok()) << committed.failure().description;
        }
    };
    std::thread first(writer, 'x');
    std::thread second(writer, 'y');
    first.join();
    second.join();

    const std::string order = *Bind("IIS://LocalHost/W3SVC/Filters")->Get("FilterLoadOrder");
    std::set<std::string> entries;
    // Splits on commas; the last piece runs to the end because comma is npos there.
    for (std::size_t start = 0, comma = 0; comma != std::string::npos; start = comma + 1) {
        comma = order.find(',', start);
        entries.insert(order.substr(start, comma - start));
    }
    EXPECT_EQ(entries.size(), 81u) << order;
    EXPECT_EQ(order.rfind("A,", 0), 0u);
}

// An editor keeps writing in place longer than a commit waits for the lock. One waiting commit
// must let the other through, and both entries must arrive in either order.
TEST_F(FileMetabaseTest, AWriterWaitingForAHandEditLeavesTheLockToTheOther) {
    folder.Write("metabase.txt", "[W3SVC/Filters]\nFilterLoadOrder = \"A\"\n");
    std::this_thread::sleep_for(platform::posix::kStoreQuietTime);
    FileMetabase first(storePath, folder.Path());
    FileMetabase second(storePath, folder.Path());
    auto firstList = first.Bind("IIS://LocalHost/W3SVC/Filters").value();
    auto secondList = second.Bind("IIS://LocalHost/W3SVC/Filters").value();
    ASSERT_TRUE(firstList->Put("FilterLoadOrder", "A,x").ok());
    ASSERT_TRUE(secondList->Put("FilterLoadOrder", "A,y").ok());

    // An administrator's editor keeps writing in place (its text unchanged) for longer than a
    // commit waits for the lock; both commits start meanwhile.
    std::thread editor([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2200);
        while (std::chrono::steady_clock::now() < end) {
            const int fd = ::open(storePath.c_str(), O_WRONLY | O_CLOEXEC);
            // It rewrites the first byte with the "[" already there, so the text never changes
            // while the file keeps being written.
            EXPECT_EQ(::pwrite(fd, "[", 1, 0), 1);
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    common::Status firstCommit;
    std::thread other([&] { firstCommit = firstList->SetInfo(); });
    const auto secondCommit = secondList->SetInfo();
    other.join();
    editor.join();
    EXPECT_TRUE(firstCommit.ok()) << firstCommit.failure().description;
    EXPECT_TRUE(secondCommit.ok()) << secondCommit.failure().description;
    const std::string order = *Bind("IIS://LocalHost/W3SVC/Filters")->Get("FilterLoadOrder");
    EXPECT_TRUE(order == "A,x,y" || order == "A,y,x") << order;
}

// MergeCommaList(base, mine, theirs) applies the additions and removals that mine made to base
// onto theirs. For example, base A,B, mine A,B,x and theirs B give B,x.
TEST(MetabaseMerge, AWritersEditIsAppliedToTheListAsItIsNow) {
    struct Case {
        const char* base;
        const char* mine;
        const char* theirs;
        const char* merged;
    };
    const Case cases[] = {
        {"A", "A,tesvo_cc", "A", "A,tesvo_cc"},  // nobody else wrote: mine as it is
        {"A,tesvo_cc,B", "A,B", "A,tesvo_cc,B", "A,B"},
        {"A", "A,tesvo_cc", "A,B", "A,B,tesvo_cc"},          // both added
        {"A,tesvo_cc,B", "A,B", "A,tesvo_cc,B,C", "A,B,C"},  // removed while another added
        {"A", "A,tesvo_cc", "A,tesvo_cc", "A,tesvo_cc"},     // both added the same name
        {"A,B", "A,B,x", "B", "B,x"},                        // another removed A
        {"tesvo_cc,tesvo_cc", "tesvo_cc", "tesvo_cc,tesvo_cc,C", "tesvo_cc,C"},
        {"", "tesvo_cc", "A", "A,tesvo_cc"},
        {"A,tesvo_cc", "A", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MergeCommaList(c.base, c.mine, c.theirs), c.merged)
            << c.base << " / " << c.mine << " / " << c.theirs;
    }
}

// The lock file gets the store's write rights: a 0644 store gives a 0600 lock and a 0664 store a
// 0660 lock. An existing lock open to others is replaced, and a link at the lock path is refused.
TEST_F(FileMetabaseTest, TheLockFileIsOpenToNobodyWhoCannotChangeTheStore) {
    const std::string lockPath = storePath + ".lock";
    const auto commit = [&](std::string_view order) {
        auto filters = Bind("IIS://LocalHost/W3SVC/Filters");
        EXPECT_TRUE(filters->Put("FilterLoadOrder", order).ok());
        return filters->SetInfo();
    };
    ::chmod(storePath.c_str(), 0644);
    ASSERT_TRUE(commit("A").ok());
    struct stat st {};
    ASSERT_EQ(::lstat(lockPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // One that anybody could open (and so hold) is replaced, and whoever holds it holds nothing.
    std::filesystem::remove(lockPath);
    const int squatter = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ::fchmod(squatter, 0644);
    ASSERT_EQ(::flock(squatter, LOCK_EX), 0);
    // The commit succeeds although the old lock file is held, because the lock it takes is on the
    // file that replaces it.
    EXPECT_TRUE(commit("B").ok());
    ::close(squatter);
    ASSERT_EQ(::lstat(lockPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A store the group may change gives its group the lock too.
    ::chmod(storePath.c_str(), 0664);
    std::filesystem::remove(lockPath);
    ASSERT_TRUE(commit("C").ok());
    ASSERT_EQ(::lstat(lockPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    // Never through a link: the commit is refused and the link's target stays as it was.
    std::filesystem::remove(lockPath);
    folder.Write("victim", "keep");
    std::filesystem::create_symlink(folder.File("victim"), lockPath);
    const auto refused = commit("D");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.failure().description.find("链接"), std::string::npos);
    EXPECT_EQ(folder.Read("victim"), "keep");
    // The refused commit left the store with the value from the previous commit.
    EXPECT_NE(folder.Read("metabase.txt").find("FilterLoadOrder = \"C\""), std::string::npos);
}

}  // namespace
