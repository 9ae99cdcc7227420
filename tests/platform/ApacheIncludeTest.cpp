/*
 * Checks how BuildApacheInclude turns the filters recorded in a parsed metabase into the text,
 * path and problem list of an Apache include, and how WriteApacheInclude puts that text on disk.
 * Most tests build a MetabaseDocument from text through the fixture and inspect the result. The
 * FileMetabase tests show that committing the Filters object runs the same build and write.
 * Filters whose names or module paths cannot go into a LoadModule line as they are, or that sit
 * where other users may replace them, are left out and reported instead of written. The last test,
 * run only where httpd is installed, has apache2 -t accept a real include.
 */
#include "platform/posix/ApacheInclude.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/CommandLine.h"
#include "platform/posix/FileMetabase.h"
#include "platform/posix/MetabaseDocument.h"
#include "platform/posix/WebServerControl.h"
#include "support/TempFolder.h"

namespace {

using platform::posix::ApacheInclude;
using platform::posix::BuildApacheInclude;
using platform::posix::MetabaseDocument;
using platform::posix::WriteApacheInclude;
using testing_support::TempFolder;

// Gives each test its own temporary program folder. The builder's path checks run against that
// folder and the module files created in it.
class ApacheIncludeTest : public ::testing::Test {
protected:
    TempFolder folder{"apache include"};

    void SetUp() override {
        // Both module files must exist so that filters pointing at them pass the existence check
        // that keeps the nofile filter out below.
        folder.Write("tesvo_cc.so", "ELF");
        folder.Write("other.so", "ELF");
    }

    // Parses store text and builds the include against the fixture folder. EXPECT is used rather
    // than ASSERT because gtest's fatal assertions only work in functions returning void.
    ApacheInclude Build(const std::string& store) {
        auto doc = MetabaseDocument::Parse(store);
        EXPECT_TRUE(doc.ok()) << store;
        return BuildApacheInclude(doc.value(), folder.Path());
    }

    // Writes one filter section. For example, Filter("off", p, "FALSE") gives [W3SVC/Filters/off],
    // FilterPath set to p quoted the metabase's way, and FilterEnabled = FALSE.
    std::string Filter(const std::string& name, const std::string& path,
                       const std::string& enabled = "TRUE") {
        return "[W3SVC/Filters/" + name + "]\nFilterPath = " + MetabaseDocument::Quote(path) +
               "\nFilterEnabled = " + enabled + "\n";
    }
};

TEST_F(ApacheIncludeTest, LoadsTheEnabledFiltersInLoadOrderAndPointsTheComponentAtTheProgramFolder) {
    // The load order holds two empty entries and other twice. It also names missing, which has no
    // object, off, which is disabled, and nofile, whose module file does not exist. Only other and
    // then tesvo_cc are expected to be loaded.
    const ApacheInclude include =
        Build("[W3SVC/Filters]\nFilterLoadOrder = \",other,missing,off,,tesvo_cc,other,nofile\"\n" +
              Filter("tesvo_cc", folder.File("tesvo_cc.so")) + Filter("other", folder.File("other.so")) +
              Filter("off", folder.File("other.so"), "FALSE") + Filter("nofile", folder.File("gone.so")));
    EXPECT_TRUE(include.problems.empty());
    // With no ApacheInclude key, the include goes into the program folder as tesvo_cc_apache.conf.
    EXPECT_EQ(include.path, folder.File("tesvo_cc_apache.conf"));
    const std::string& text = include.text;
    const auto other = text.find("LoadModule other_module \"" + folder.File("other.so") + "\"\n");
    const auto ours = text.find("LoadModule tesvo_cc_module \"" + folder.File("tesvo_cc.so") + "\"\n");
    ASSERT_NE(other, std::string::npos) << text;
    ASSERT_NE(ours, std::string::npos) << text;
    // other comes before tesvo_cc in FilterLoadOrder, so its LoadModule line must come first.
    EXPECT_LT(other, ours);
    // The search starts just past the first match, so a second LoadModule line for other would be
    // found if the repeated entry were not collapsed.
    EXPECT_EQ(text.find("LoadModule other_module", other + 1),
              std::string::npos);  // listed twice, loaded once
    EXPECT_EQ(text.find("off_module"), std::string::npos);
    EXPECT_EQ(text.find("LoadModule nofile"), std::string::npos);  // Apache would refuse to start
    // The component's directives are indented four spaces. All three point into the program
    // folder: the settings file, the log folder and the figures file.
    EXPECT_NE(text.find("    TesvoCCConfigFile \"" + folder.File("tesvo_cc.ini") + "\"\n"),
              std::string::npos);
    EXPECT_NE(text.find("    TesvoCCLogFolder \"" + folder.File("log") + "\"\n"), std::string::npos);
    EXPECT_NE(text.find("    TesvoCCFiguresFile \"" + folder.File("tesvo_cc.figures") + "\"\n"),
              std::string::npos);
    // rfind with position 0 can only match at offset 0, so this checks that the marker opens the
    // text.
    EXPECT_EQ(text.rfind(platform::posix::kApacheIncludeMarker, 0), 0u);

    // An absolute ApacheInclude value is used as it stands. The relative one after it is taken
    // under the program folder.
    EXPECT_EQ(Build("[W3SVC/Filters]\nApacheInclude = /etc/apache2/x.conf\n").path, "/etc/apache2/x.conf");
    EXPECT_EQ(Build("[W3SVC/Filters]\nApacheInclude = sub/x.conf\n").path, folder.File("sub/x.conf"));
}

// Each case puts one filter alone in the load order, with a name or module path the include cannot
// carry. Each must yield exactly one problem and no LoadModule line at all.
TEST_F(ApacheIncludeTest, NamesAndPathsApacheCannotTakeAsTheyAreAreLeftOutAndReported) {
    // A folder every user may write. A module inside it gives the writable case below.
    std::filesystem::create_directory(folder.File("open"));
    ::chmod(folder.File("open").c_str(), 0777);
    folder.Write("open/other.so", "ELF");
    // This path holds a quote and a newline. Written unescaped, they would close the LoadModule
    // line and add another LoadModule directive of their own.
    const std::string evil = folder.Path() + "/x\"\nLoadModule evil_module \"/tmp/evil.so";
    const struct {
        std::string name;
        std::string path;
    } cases[] = {
        {"bad-name", folder.File("other.so")},
        {"9lives", folder.File("other.so")},
        {"evil", evil},
        {"slash", folder.File("a\\b.so")},
        {"dollar", folder.Path() + "/${HOME}.so"},
        {"relative", "other.so"},
        {"writable", folder.File("open/other.so")},  // others may swap the module
        {"tmp", "/tmp/other.so"},
    };
    // The names hold a hyphen or a leading digit. The paths hold a quote, a backslash or ${...},
    // are relative, sit in a folder others may write, or sit under /tmp.
    for (const auto& c : cases) {
        const ApacheInclude include =
            Build("[W3SVC/Filters]\nFilterLoadOrder = \"" + c.name + "\"\n" + Filter(c.name, c.path));
        EXPECT_EQ(include.problems.size(), 1u) << c.name;
        EXPECT_EQ(include.text.find("LoadModule"), std::string::npos) << c.name << "\n" << include.text;
    }
}

// Writes replace the include whole through a file named path + ".new" that does not remain
// afterwards. A file without the marker, or a link at either name, is never written through.
TEST_F(ApacheIncludeTest, TheIncludeIsReplacedWholeButNeverThroughALinkOrOverAFileNotOurs) {
    const std::string path = folder.File("tesvo_cc_apache.conf");
    const std::string text = std::string(platform::posix::kApacheIncludeMarker) + " x\nLoadModule a \"/b\"\n";
    ASSERT_TRUE(WriteApacheInclude(path, text).ok());
    EXPECT_EQ(folder.Read("tesvo_cc_apache.conf"), text);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The include is readable by every user but writable only by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_TRUE(WriteApacheInclude(path, text + "# again\n").ok());
    // The second write replaces an existing include, and the temporary .new file is gone
    // afterwards.
    EXPECT_FALSE(folder.Exists("tesvo_cc_apache.conf.new"));

    folder.Write("apache2.conf", "ServerRoot /etc/apache2\n");
    // apache2.conf does not start with the marker, so it is refused and keeps its text.
    EXPECT_FALSE(WriteApacheInclude(folder.File("apache2.conf"), text).ok());
    EXPECT_EQ(folder.Read("apache2.conf"), "ServerRoot /etc/apache2\n");

    std::filesystem::remove(path);
    // The include path itself is now a link to apache2.conf. The write fails rather than following
    // it.
    std::filesystem::create_symlink(folder.File("apache2.conf"), path);
    EXPECT_FALSE(WriteApacheInclude(path, text).ok());
    EXPECT_EQ(folder.Read("apache2.conf"), "ServerRoot /etc/apache2\n");

    // A link left where the new file is made is not followed either.
    std::filesystem::remove(path);
    // A link waiting at the .new name is not written through. The write still succeeds,
    // apache2.conf keeps its text and the include holds the new text.
    std::filesystem::create_symlink(folder.File("apache2.conf"), path + ".new");
    ASSERT_TRUE(WriteApacheInclude(path, text).ok());
    EXPECT_EQ(folder.Read("apache2.conf"), "ServerRoot /etc/apache2\n");
    EXPECT_EQ(folder.Read("tesvo_cc_apache.conf"), text);
}

// The program folder passed to the builder is writable by every user. The component's settings are
// then not named at all, one problem names the folder, and writing an include there or under /tmp
// is refused without creating the file.
TEST_F(ApacheIncludeTest, NothingOthersMayChangeIsNamedOrWritten) {
    // A program folder others may write: its settings, and an include there, are theirs to swap.
    const std::string open = folder.File("open");
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0777);
    auto doc = MetabaseDocument::Parse("[W3SVC/Filters]\nFilterLoadOrder = \"tesvo_cc\"\n" +
                                       Filter("tesvo_cc", folder.File("tesvo_cc.so")));
    ASSERT_TRUE(doc.ok());
    const ApacheInclude include = BuildApacheInclude(doc.value(), open);
    ASSERT_EQ(include.problems.size(), 1u) << include.text;
    // The problem must carry the fixed fragment about tesvo_cc's settings file and, in the next
    // check, the folder between the curly quotes these messages use.
    EXPECT_NE(include.problems[0].find("tesvo_cc”的配置文件不安全"), std::string::npos)
        << include.problems[0];
    EXPECT_NE(include.problems[0].find("“" + open + "”"), std::string::npos) << include.problems[0];
    EXPECT_EQ(include.text.find("LoadModule"), std::string::npos) << include.text;
    EXPECT_EQ(include.text.find("TesvoCCConfigFile"), std::string::npos) << include.text;

    const std::string text = std::string(platform::posix::kApacheIncludeMarker) + " x\n";
    for (const std::string& path :
         {open + "/tesvo_cc_apache.conf", std::string("/tmp/tesvo_cc_never_written.conf")}) {
        const auto written = WriteApacheInclude(path, text);
        ASSERT_FALSE(written.ok()) << path;
        EXPECT_NE(written.failure().description.find("不安全"), std::string::npos)
            << written.failure().description;
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
}

// Committing the Filters object through FileMetabase rebuilds the include every time. Left-out
// filters turn SetInfo into a failure even though the metabase was saved. Commits of other objects
// leave the include alone.
TEST_F(ApacheIncludeTest, EveryCommitOfTheFiltersRewritesTheIncludeAndReportsWhatItLeftOut) {
    folder.Write("metabase.txt", "[W3SVC/Filters]\nFilterLoadOrder = \"\"\n" +
                                     Filter("tesvo_cc", folder.File("tesvo_cc.so")) +
                                     Filter("bad-name", folder.File("other.so")) + "[W3SVC/AppPools]\n");
    // The second argument is the program folder, which is where the include is written.
    platform::posix::FileMetabase store(folder.File("metabase.txt"), folder.Path());
    auto filters = store.Bind("IIS://LocalHost/W3SVC/Filters").value();
    ASSERT_TRUE(filters->Put("FilterLoadOrder", "tesvo_cc").ok());
    ASSERT_TRUE(filters->SetInfo().ok());
    EXPECT_NE(folder.Read("tesvo_cc_apache.conf").find("LoadModule tesvo_cc_module"), std::string::npos);

    ASSERT_TRUE(filters->Put("FilterLoadOrder", "bad-name").ok());
    const auto reported = filters->SetInfo();
    // SetInfo fails although the store was written. The description carries a fragment saying the
    // metabase was saved, and it names the filter that was left out.
    ASSERT_FALSE(reported.ok());
    EXPECT_NE(reported.failure().description.find("元数据库已保存"), std::string::npos);
    EXPECT_NE(reported.failure().description.find("bad-name"), std::string::npos);
    // The include is still rewritten, now without modules, instead of keeping the earlier
    // LoadModule line.
    EXPECT_EQ(folder.Read("tesvo_cc_apache.conf").find("LoadModule"), std::string::npos);

    // Other objects' commits leave the include alone.
    std::filesystem::remove(folder.File("tesvo_cc_apache.conf"));
    auto pools = store.Bind("IIS://LocalHost/W3SVC/AppPools").value();
    ASSERT_TRUE(pools->Put("X", "1").ok());
    ASSERT_TRUE(pools->SetInfo().ok());
    // The AppPools commit does not recreate the removed include.
    EXPECT_FALSE(folder.Exists("tesvo_cc_apache.conf"));
}

TEST_F(ApacheIncludeTest, ApacheAcceptsTheIncludeItIsGiven) {
    const std::string modules = "/usr/lib/apache2/modules/";
    // Both paths are those of the Debian-style apache2 layout. Without them there is nothing to
    // check the include against.
    if (!std::filesystem::exists("/usr/sbin/apache2") || !std::filesystem::exists(modules + "mod_info.so")) {
        GTEST_SKIP() << "Apache httpd is not installed";
    }
    // A module in a folder whose name has blanks and Chinese characters, loaded by the include.
    std::filesystem::create_directory(folder.File("模块 目录"));
    // A module is copied into a folder whose name holds a blank and non-ASCII text. The include's
    // quoting must keep that path whole for httpd.
    std::filesystem::copy_file(modules + "mod_info.so", folder.File("模块 目录/mod_info.so"));
    folder.Write("metabase.txt", "[W3SVC/Filters]\nFilterLoadOrder = \"info,headers\"\n" +
                                     Filter("info", folder.File("模块 目录/mod_info.so")) +
                                     Filter("headers", modules + "mod_headers.so"));
    platform::posix::FileMetabase store(folder.File("metabase.txt"), folder.Path());
    auto filters = store.Bind("IIS://LocalHost/W3SVC/Filters").value();
    ASSERT_TRUE(filters->Put("FilterLoadOrder", "info,headers").ok());
    ASSERT_TRUE(filters->SetInfo().ok());

    // A minimal configuration. It listens on a loopback port, keeps its pid and error log in the
    // folder, and loads the event MPM and authz_core by hand. The IfModule blocks use Error, so
    // the syntax check fails if the include did not load info or headers.
    folder.Write("httpd.conf",
                 "ServerRoot \"" + folder.Path() + "\"\nListen 127.0.0.1:9\nPidFile \"" +
                     folder.File("httpd.pid") + "\"\nErrorLog \"" + folder.File("error.log") +
                     "\"\nLoadModule mpm_event_module " + modules +
                     "mod_mpm_event.so\nLoadModule authz_core_module " + modules +
                     "mod_authz_core.so\nIncludeOptional \"" + folder.File("tesvo_cc_apache.conf") +
                     "\"\n<IfModule !info_module>\nError \"info_module was not loaded\"\n</IfModule>\n"
                     "<IfModule !headers_module>\nError \"headers_module was not loaded\"\n</IfModule>\n");
    // apache2 -t only parses the configuration. The run is bounded at 20 seconds and the config
    // path is quoted as one argument.
    const auto tested = platform::posix::RunCommandToEnd(
        "apache2 -t", "/usr/sbin/apache2 -t -f " + platform::QuoteArgument(folder.File("httpd.conf")),
        folder.Path(), std::chrono::seconds(20));
    // On failure, the command's output or failure description is shown along with the generated
    // include.
    EXPECT_TRUE(tested.ok()) << (tested.ok() ? *tested : tested.failure().description) << "\n"
                             << folder.Read("tesvo_cc_apache.conf");
}

}  // namespace
