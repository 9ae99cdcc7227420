/*
 * Drives iis::IsFilterRegistered, InstallFilter and UninstallFilter against a metabase.txt in a
 * temporary folder. The fixture writes a filter list, then reads back the load order and the
 * tesvo_cc filter object through the store's Bind, so each test checks what the calls left in the
 * file. The cases cover how the comma list is edited, stores that cannot be read or written, a
 * missing component, a kept filter object, a lock held by another process, a store emptied during
 * an edit, and a component in a folder others can write.
 */
#include "iis/Filter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/posix/FileMetabase.h"
#include "support/TempFolder.h"

namespace {

using platform::posix::FileMetabase;
using testing_support::TempFolder;

// A program folder with the component and a metabase store whose filter list holds `loadOrder`.
class FilterTest : public ::testing::Test {
protected:
    // Members are built in order, so component and store can take their paths from folder.
    TempFolder folder{"filter"};
    std::string component = folder.File("tesvo_cc.so");
    FileMetabase store{folder.File("metabase.txt"), folder.Path()};

    // Install checks that the component exists (see MissingComponentChangesNothing), so it is
    // written before each test.
    void SetUp() override { folder.Write("tesvo_cc.so", "MZ"); }

    // The load order is quoted so that commas and spaces reach the file as given; `rest` appends
    // further sections.
    void WriteStore(const std::string& loadOrder, std::string_view rest = "") {
        folder.Write("metabase.txt", "[W3SVC/Filters]\nFilterLoadOrder = " +
                                         platform::posix::MetabaseDocument::Quote(loadOrder) + "\n" +
                                         std::string(rest));
    }

    // Assumes the Filters object binds and that it has the property; neither is checked.
    std::string LoadOrder() {
        return *store.Bind("IIS://LocalHost/W3SVC/Filters").value()->Get("FilterLoadOrder");
    }

    // Returns "(no object)" when the tesvo_cc object cannot be bound, so a test can tell absence
    // from an empty value.
    std::string FilterProperty(std::string_view name) {
        auto filter = store.Bind("IIS://LocalHost/W3SVC/Filters/tesvo_cc");
        return filter.ok() ? *filter.value()->Get(name) : "(no object)";
    }
};

// Items are matched exactly: "A,Tesvo_CC" and "A, tesvo_cc" do not count as registered, so install
// appends. One trailing comma is absorbed ("A," gives "A,tesvo_cc"). Uninstall removes one entry:
// "tesvo_cc,tesvo_cc" keeps one, and ",,A,tesvo_cc" gives ",A".
TEST_F(FilterTest, LoadOrderExamples) {
    struct Row {
        std::string read;
        bool registered;
        std::optional<std::string> installWrites;    // nullopt: nothing, returns false
        std::optional<std::string> uninstallWrites;  // nullopt: nothing, returns 0
    };
    const Row rows[] = {
        {"", false, "tesvo_cc", std::nullopt},
        {"A", false, "A,tesvo_cc", std::nullopt},
        {"A,", false, "A,tesvo_cc", std::nullopt},
        {"A,tesvo_cc,B", true, std::nullopt, "A,B"},
        {"tesvo_cc", true, std::nullopt, ""},
        {"A,tesvo_cc,", true, std::nullopt, "A"},
        {",,A,tesvo_cc", true, std::nullopt, ",A"},
        {"tesvo_cc,tesvo_cc", true, std::nullopt, "tesvo_cc"},
        {"A,Tesvo_CC", false, "A,Tesvo_CC,tesvo_cc", std::nullopt},
        {"A, tesvo_cc", false, "A, tesvo_cc,tesvo_cc", std::nullopt},
        {"   ", false, "   ,tesvo_cc", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("load order [" + row.read + "]");
        // Each row starts from its own load order; install writes only where the name is not yet
        // listed.
        WriteStore(row.read);
        EXPECT_EQ(iis::IsFilterRegistered(store, "tesvo_cc", component), row.registered);

        auto installed = iis::InstallFilter(store, "tesvo_cc", component);
        ASSERT_TRUE(installed.ok()) << installed.failure().description;
        EXPECT_EQ(installed.value(), row.installWrites.has_value());
        // Where install writes nothing, the load order must still be the one read.
        EXPECT_EQ(LoadOrder(), row.installWrites.value_or(row.read));
        if (row.installWrites) {
            EXPECT_EQ(FilterProperty("FilterPath"), component);
            EXPECT_EQ(FilterProperty("FilterDescription"), "TesvoCC防御组件");
            EXPECT_EQ(FilterProperty("FilterEnabled"), "TRUE");
            EXPECT_EQ(FilterProperty("KeyType"), "IIsFilter");
        }

        // Written again so that uninstall starts from the row's load order, not from what install
        // left.
        WriteStore(row.read);
        const auto removed = iis::UninstallFilter(store, "tesvo_cc", component);
        EXPECT_EQ(removed.changed, row.uninstallWrites.has_value());
        EXPECT_FALSE(removed.failure.has_value());
        EXPECT_EQ(LoadOrder(), row.uninstallWrites.value_or(row.read));
    }
}

TEST_F(FilterTest, UnreachableStore) {
    // First with no metabase.txt at all, then with an unclosed section header. In both cases
    // install fails naming the file, and uninstall reports neither a change nor a failure.
    for (const bool unparsable : {false, true}) {
        if (unparsable) {
            folder.Write("metabase.txt", "[W3SVC/Filters\n");
        }
        EXPECT_FALSE(iis::IsFilterRegistered(store, "tesvo_cc", component));
        const auto installed = iis::InstallFilter(store, "tesvo_cc", component);
        ASSERT_FALSE(installed.ok());
        EXPECT_NE(installed.failure().description.find("metabase.txt"), std::string::npos);
        const auto removed = iis::UninstallFilter(store, "tesvo_cc", component);
        EXPECT_FALSE(removed.changed);
        EXPECT_FALSE(removed.failure.has_value());
    }
    // The unparsable text is left as written.
    EXPECT_EQ(folder.Read("metabase.txt"), "[W3SVC/Filters\n");
}

TEST_F(FilterTest, MissingComponentChangesNothing) {
    std::filesystem::remove(component);
    WriteStore("A");
    const auto installed = iis::InstallFilter(store, "tesvo_cc", component);
    ASSERT_TRUE(installed.ok());
    // Without a component, install succeeds but reports no change and leaves the load order as it
    // was.
    EXPECT_FALSE(installed.value());
    EXPECT_EQ(LoadOrder(), "A");
}

TEST_F(FilterTest, UninstallKeepsTheFilterObjectAndReinstallOverwritesIt) {
    WriteStore("A,tesvo_cc",
               "[W3SVC/Filters/tesvo_cc]\nKeyType = IIsFilter\nFilterPath = /old/tesvo_cc.so\n"
               "FilterDescription = old\nFilterEnabled = FALSE\nByHand = kept\n");
    // A disabled object that points elsewhere is left alone while the name is listed.
    auto installed = iis::InstallFilter(store, "tesvo_cc", component);
    ASSERT_TRUE(installed.ok());
    // While tesvo_cc is listed, install neither rewrites nor enables the old object.
    EXPECT_FALSE(installed.value());
    EXPECT_EQ(FilterProperty("FilterPath"), "/old/tesvo_cc.so");

    // Uninstall edits only the load order; the object keeps its old path.
    EXPECT_TRUE(iis::UninstallFilter(store, "tesvo_cc", component).changed);
    EXPECT_EQ(LoadOrder(), "A");
    EXPECT_EQ(FilterProperty("FilterPath"), "/old/tesvo_cc.so");

    // Reinstalling rewrites the standard properties and keeps ByHand.
    installed = iis::InstallFilter(store, "tesvo_cc", component);
    ASSERT_TRUE(installed.ok());
    EXPECT_TRUE(installed.value());
    EXPECT_EQ(LoadOrder(), "A,tesvo_cc");
    EXPECT_EQ(FilterProperty("FilterPath"), component);
    EXPECT_EQ(FilterProperty("FilterDescription"), "TesvoCC防御组件");
    EXPECT_EQ(FilterProperty("FilterEnabled"), "TRUE");
    EXPECT_EQ(FilterProperty("ByHand"), "kept");
}

TEST_F(FilterTest, FailedCommitsAreReported) {
    // The filter list is reachable but cannot be written: uninstall still counts as a change (its
    // report goes out) and hands back the failure for its message; install fails at once.
    WriteStore("A,tesvo_cc");
    // Only the owner may read the file, so the commit fails with a read-only message.
    std::filesystem::permissions(folder.File("metabase.txt"), std::filesystem::perms::owner_read);
    const auto removed = iis::UninstallFilter(store, "tesvo_cc", component);
    EXPECT_TRUE(removed.changed);
    ASSERT_TRUE(removed.failure.has_value());
    EXPECT_NE(removed.failure->description.find("只读"), std::string::npos);

    // Write permission comes back only so that WriteStore can reset the file; it is taken away
    // again right after.
    std::filesystem::permissions(folder.File("metabase.txt"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    WriteStore("A");
    std::filesystem::permissions(folder.File("metabase.txt"), std::filesystem::perms::owner_read);
    const auto installed = iis::InstallFilter(store, "tesvo_cc", component);
    ASSERT_FALSE(installed.ok());
    EXPECT_NE(installed.failure().description.find("只读"), std::string::npos);
    EXPECT_EQ(LoadOrder(), "A");
}

TEST_F(FilterTest, AnInstallWhoseLoadOrderCommitFailedSaysSoAndStops) {
    // Another console holds the store's lock past the load order's commit, and lets go of it in
    // time for a later commit of the filter object: that must not pass for a registration.
    WriteStore("A");
    // Another process's lock is imitated with flock on metabase.txt.lock, held through this
    // descriptor.
    const int other =
        ::open((folder.File("metabase.txt") + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    std::promise<void> done;
    // Closing the descriptor drops the lock, either once install returns and done is set, or after
    // 3 s, whichever comes first; so a commit later in the install could still succeed.
    std::thread holder([&, finished = done.get_future()] {
        finished.wait_for(std::chrono::seconds(3));
        ::close(other);
    });
    const auto installed = iis::InstallFilter(store, "tesvo_cc", component);
    done.set_value();
    holder.join();
    ASSERT_FALSE(installed.ok());
    // The message says another program holds the store.
    EXPECT_NE(installed.failure().description.find("另一个程序"), std::string::npos);
    EXPECT_EQ(LoadOrder(), "A");
    // Having stopped after the failed load-order commit, install has written no filter object.
    EXPECT_EQ(FilterProperty("FilterPath"), "(no object)");
}

TEST_F(FilterTest, AStoreAnEditorEmptiedIsReadOnceItIsWrittenAgain) {
    // An editor empties the store in place and pauses longer than a store must be quiet before it
    // writes the text again: the registration is neither missed nor refused meanwhile.
    struct Action {
        const char* name;
        std::function<bool()> succeeds;
    };
    const Action actions[] = {
        {"IsFilterRegistered", [&] { return iis::IsFilterRegistered(store, "tesvo_cc", component); }},
        {"InstallFilter",
         [&] {
             const auto installed = iis::InstallFilter(store, "tesvo_cc", component);
             EXPECT_TRUE(installed.ok()) << installed.failure().description;
             return installed.ok() && installed.value() && LoadOrder() == "A,B,tesvo_cc";
         }},
    };
    for (const Action& action : actions) {
        SCOPED_TRACE(action.name);
        // IsFilterRegistered needs the name to be listed; InstallFilter starts from A,B so that it
        // has to append.
        WriteStore(action.name == std::string("InstallFilter") ? "A,B" : "A,tesvo_cc");
        const std::string text = folder.Read("metabase.txt");
        // Truncates the store in place, as an editor would, and keeps fd for the rewrite.
        const int fd = ::open(folder.File("metabase.txt").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Waits past kStoreQuietTime so the empty file has been quiet long enough; the editor then
        // writes the text back 100 ms later, while the action runs.
        std::this_thread::sleep_for(platform::posix::kStoreQuietTime + std::chrono::milliseconds(50));
        std::thread editor([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            ::close(fd);
        });
        // The action must take the restored text rather than treat the emptied store as one
        // without filters.
        EXPECT_TRUE(action.succeeds());
        editor.join();
    }
}

TEST_F(FilterTest, AComponentOthersCouldSwapIsRegisteredButNeverNamedToApacheAndTheReasonReturned) {
    const std::string open = folder.File("open");
    std::filesystem::create_directory(open);
    // All permissions on the folder, so anyone could swap the component inside it.
    std::filesystem::permissions(open, std::filesystem::perms::all);
    folder.Write("open/tesvo_cc.so", "MZ");
    WriteStore("");
    const auto installed = iis::InstallFilter(store, "tesvo_cc", open + "/tesvo_cc.so");
    ASSERT_FALSE(installed.ok());
    EXPECT_NE(installed.failure().description.find("不安全"), std::string::npos)
        << installed.failure().description;
    // The message quotes the component's folder in full.
    EXPECT_NE(installed.failure().description.find("“" + open + "”"), std::string::npos)
        << installed.failure().description;
    // No LoadModule for that path is written to tesvo_cc_apache.conf.
    EXPECT_EQ(folder.Read("tesvo_cc_apache.conf").find("LoadModule"), std::string::npos);
}

}  // namespace
