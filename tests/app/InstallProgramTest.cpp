// The real console and the real stand-in programs, started by an installer and an uninstaller in
// a program folder whose name has blanks, quotes, shell characters and Chinese characters.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/CommandLine.h"
#include "platform/posix/FileMetabase.h"
#include "platform/posix/TrustedPath.h"
#include "support/ChildProcess.h"
#include "support/OtherUser.h"
#include "support/TempFolder.h"
#include "support/VendorStandIn.h"
#include "support/VirtualDisplay.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::TempFolder;

bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

mode_t OthersBits(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & S_IRWXO : 07777;
}

gid_t GroupOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_gid : static_cast<gid_t>(-1);
}

class InstallProgramTest : public ::testing::Test {
protected:
    TempFolder root{"install"};
    testing_support::VendorStandIn service;
    // Quotes would be hostile too, but Apache's configuration cannot hold them: see ApacheIncludeTest.
    std::string program = root.File("安装 目录 $(touch pwned) ;x");

    void SetUp() override {
        ::unsetenv("TESVO_METABASE");  // the store must be found in the program folder
        fs::create_directory(program);
        for (const char* tool : {TESVO_CONSOLE_PATH, TESVO_CACLS_PATH, TESVO_IISRESET_PATH}) {
            fs::copy_file(tool, fs::path(program) / fs::path(tool).filename());
        }
        Write("tesvo_cc.so", "MZ");
        Write("tesvo_cc.ini", "[System]\r\nVersion=1.0.2\r\nIsTesvoCom=0\r\n");
        Write("metabase.txt", "[W3SVC/Filters]\nFilterLoadOrder = \"A,B\"\n[W3SVC/AppPools]\n");
        fs::create_directory(File("sub"));
        Write("sub/page.txt", "x");
        for (const auto& entry : fs::recursive_directory_iterator(program)) {
            fs::permissions(entry.path(), fs::perms::others_all, fs::perm_options::remove);
        }
        fs::permissions(program, fs::perms::others_all, fs::perm_options::remove);
    }

    std::string File(std::string_view name) const { return program + "/" + std::string(name); }
    void Write(std::string_view name, std::string_view bytes) const {
        std::ofstream(File(name), std::ios::binary) << bytes;
    }
    std::string Read(std::string_view name) const {
        std::ifstream in(File(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The action texts the stand-in service received in reports, in order.
    std::vector<std::string> Reports() const {
        std::vector<std::string> actions;
        for (const auto& request : service.Requests()) {
            if (request.Path() == "/smsapi/cc_api.asp") {
                const std::string query = request.Query();
                const auto c = query.find("&c=");
                actions.push_back(query.substr(c + 3, query.find("&rnum=") - c - 3));
            }
        }
        return actions;
    }
    std::string LoadOrder() const {
        platform::posix::FileMetabase store(File("metabase.txt"), program);
        return *store.Bind("IIS://LocalHost/W3SVC/Filters").value()->Get("FilterLoadOrder");
    }
    // Started on `display`, or without any display when it is null.
    ChildProcess Start(const std::string& argument,
                       const testing_support::VirtualDisplay* display = nullptr) const {
        std::vector<std::string> env =
            display != nullptr ? display->Environment() : testing_support::VirtualDisplay::NoDisplay();
        env.push_back("TESVO_VENDOR_HOST=" + service.Host());
        env.push_back("TESVO_IISRESET_COMMAND=touch " + platform::QuoteArgument(File("restarted")));
        return ChildProcess({File("tesvocc"), argument}, env);
    }
};

TEST_F(InstallProgramTest, InstallThenUninstall) {
    {
        testing_support::VirtualDisplay display;
        ASSERT_FALSE(display.Name().empty()) << display.Failure();
        ChildProcess install = Start("/s", &display);
        ASSERT_TRUE(WaitFor([&] { return fs::exists(File("restarted")); })) << install.Output();
        EXPECT_EQ(install.Wait(0), -1) << install.Output();  // the window opened after the install

        EXPECT_TRUE(fs::exists(File("cacls")));  // kept for the next install
        // The log folder is the web server account's to change, not every local user's.
        const passwd* web = ::getpwnam("www-data");
        ASSERT_NE(web, nullptr);
        ASSERT_TRUE(WaitFor([&] { return GroupOf(File("log")) == web->pw_gid; })) << install.Output();
        EXPECT_EQ(OthersBits(File("log")), S_IROTH | S_IXOTH);
        EXPECT_EQ(OthersBits(program), S_IROTH | S_IXOTH);
        EXPECT_EQ(OthersBits(File("sub")), S_IROTH | S_IXOTH);
        EXPECT_EQ(OthersBits(File("sub/page.txt")), S_IROTH);
        EXPECT_EQ(OthersBits(File("tesvocc")), S_IROTH | S_IXOTH);
        EXPECT_FALSE(fs::exists(root.File("pwned")));
        EXPECT_FALSE(fs::exists(File("pwned")));

        EXPECT_EQ(LoadOrder(), "A,B,tesvo_cc");
        EXPECT_NE(Read("metabase.txt")
                      .find("FilterPath = " + platform::posix::MetabaseDocument::Quote(File("tesvo_cc.so"))),
                  std::string::npos);
        EXPECT_NE(Read("tesvo_cc.ini").find("IsTesvoCom=1\r\n"), std::string::npos);
        // Apache loads the component at its next reload.
        EXPECT_NE(
            Read("tesvo_cc_apache.conf").find("LoadModule tesvo_cc_module \"" + File("tesvo_cc.so") + "\"\n"),
            std::string::npos);
        ASSERT_TRUE(WaitFor([&] { return !Reports().empty(); })) << install.Output();
        EXPECT_EQ(Reports(), std::vector<std::string>{"%B0%B2%D7%B0CC%B7%C0%D3%F9Ver1.0.2"});
    }  // the installer's window is closed (its process ended) before the uninstaller runs

    ChildProcess uninstall = Start("/d");
    EXPECT_EQ(uninstall.Wait(20000), 0) << uninstall.Output();
    EXPECT_NE(uninstall.Output().find("卸载完成"), std::string::npos) << uninstall.Output();
    EXPECT_NE(uninstall.Output().find("apachectl graceful"), std::string::npos) << uninstall.Output();
    EXPECT_EQ(LoadOrder(), "A,B");
    EXPECT_EQ(Read("tesvo_cc_apache.conf").find("LoadModule"), std::string::npos);
    EXPECT_EQ(Reports(), (std::vector<std::string>{"%B0%B2%D7%B0CC%B7%C0%D3%F9Ver1.0.2",
                                                   "%D0%B6%D4%D8CC%B7%C0%D3%F9Ver1.0.2"}));
}

TEST_F(InstallProgramTest, InstallWithoutADisplayEndsAfterItsWorkAndSaysWhatIsLeft) {
    for (const char* pass : {"first", "second"}) {
        ChildProcess install = Start("/s");
        EXPECT_EQ(install.Wait(20000), 0) << pass << install.Output();
        const std::string output = install.Output();
        // Its work is the install: no window was asked for, so none is missed.
        EXPECT_EQ(output.find("无法打开窗口"), std::string::npos) << pass << output;
        EXPECT_TRUE(fs::exists(File("restarted"))) << pass;
        EXPECT_EQ(LoadOrder(), "A,B,tesvo_cc") << pass;
        EXPECT_NE(Read("tesvo_cc.ini").find("IsTesvoCom=1\r\n"), std::string::npos) << pass;
        // What it did, and the step left: Apache's configuration must include the registration's file.
        EXPECT_NE(output.find("- Web 服务器：已重新启动"), std::string::npos) << pass << output;
        EXPECT_NE(output.find("还需一步"), std::string::npos) << pass << output;
        EXPECT_NE(output.find("IncludeOptional \"" + File("tesvo_cc_apache.conf") + "\""), std::string::npos)
            << pass << output;
        // The second install still finds the permission tool.
        EXPECT_EQ(output.find("文件夹权限失败"), std::string::npos) << pass << output;
        fs::remove(File("restarted"));
    }
}

// Another local user opened the lock file while an older install left it readable by all, and holds
// it: the install runs all the same, and leaves the lock private.
TEST_F(InstallProgramTest, ALockAnotherUserHoldsDoesNotStopTheInstall) {
    if (!testing_support::CanActAsAnotherUser()) {
        GTEST_SKIP() << "needs the superuser to act as nobody";
    }
    fs::permissions(root.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(program, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    Write(".tesvocc.lock", "");
    fs::permissions(File(".tesvocc.lock"), fs::perms::others_read | fs::perms::group_read,
                    fs::perm_options::add);
    testing_support::LockHeldByNobody held(File(".tesvocc.lock"));
    ASSERT_TRUE(held.Holds());

    ChildProcess install = Start("/s");
    EXPECT_EQ(install.Wait(20000), 0) << install.Output();
    EXPECT_EQ(install.Output().find("已经在运行"), std::string::npos) << install.Output();
    EXPECT_EQ(LoadOrder(), "A,B,tesvo_cc");
    // Once the permission pass is through, the lock is still the console user's alone.
    ASSERT_TRUE(WaitFor([&] { return OthersBits(File("sub/page.txt")) == S_IROTH; })) << install.Output();
    struct stat st {};
    ASSERT_EQ(::lstat(File(".tesvocc.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(InstallProgramTest, AProgramFolderAnotherUserOwnsIsNeverNamedToApache) {
    if (!testing_support::CanActAsAnotherUser()) {
        GTEST_SKIP() << "needs the superuser to give the folder to another user";
    }
    // A checkout of a user's, run by root: that user could swap the module before Apache loads it.
    ASSERT_EQ(::chown(program.c_str(), testing_support::NobodyUid(), static_cast<gid_t>(-1)), 0);
    ChildProcess install = Start("/s");
    EXPECT_EQ(install.Wait(20000), 1) << install.Output();
    EXPECT_NE(install.Output().find("过滤器：未注册"), std::string::npos) << install.Output();
    EXPECT_FALSE(fs::exists(File("tesvo_cc_apache.conf"))) << Read("tesvo_cc_apache.conf");
}

// `cmake --install` of this very build, into a fresh folder as the README's set-up does into
// /opt/tesvocc, and the installed console's install mode run from there.
TEST(InstallStep, MakesAProgramFolderOnlyItsOwnerMayChangeAndKeepsTheSettingsOnReinstall) {
    TempFolder root{"install step"};
    const std::string prefix = root.File("opt/tesvocc");
    const auto install = [&] {
        ChildProcess cmake({TESVO_CMAKE, "--install", TESVO_BUILD_DIR, "--prefix", prefix});
        const int code = cmake.Wait(60000);
        return code == 0 ? std::string() : "exit " + std::to_string(code) + ": " + cmake.Output();
    };
    ASSERT_EQ(install(), "");

    std::vector<std::pair<std::string, fs::perms>> files = {
        {"tesvocc", fs::perms(0755)},      {"cacls", fs::perms(0755)},   {"iisreset", fs::perms(0755)},
        {"netstat", fs::perms(0755)},      {"wmiadap", fs::perms(0755)}, {"tesvo_cc.ini", fs::perms(0644)},
        {"metabase.txt", fs::perms(0644)}, {"", fs::perms(0755)},  // the folder itself
    };
    if (TESVO_MODULE_BUILT) {
        files.emplace_back("tesvo_cc.so", fs::perms(0644));
    }
    if (TESVO_NGINX_MODULE_BUILT) {
        files.emplace_back("ngx_http_tesvo_cc_module.so", fs::perms(0644));
    }
    for (const auto& [name, mode] : files) {
        const std::string path = prefix + "/" + name;
        EXPECT_EQ(fs::status(path).permissions(), mode) << path;
        const auto trusted = platform::posix::CheckOnlyAdministratorCanChange(path);
        EXPECT_TRUE(trusted.ok()) << (trusted.ok() ? "" : trusted.failure().description);
    }

    std::ofstream(prefix + "/tesvo_cc.ini", std::ios::binary) << "[System]\r\nIsTesvoCom=0\r\n";
    ASSERT_EQ(install(), "");
    std::ifstream kept(prefix + "/tesvo_cc.ini", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "[System]\r\nIsTesvoCom=0\r\n");

    if (TESVO_MODULE_BUILT) {
        // Install mode from the installed folder registers the installed component.
        std::vector<std::string> env = testing_support::VirtualDisplay::NoDisplay();
        env.insert(env.end(),
                   {"TESVO_VENDOR_HOST=127.0.0.1:9", "TESVO_METABASE",
                    "TESVO_IISRESET_COMMAND=touch " + platform::QuoteArgument(prefix + "/restarted")});
        ChildProcess console({prefix + "/tesvocc", "/s"}, env);
        EXPECT_EQ(console.Wait(30000), 0) << console.Output();
        std::ifstream include(prefix + "/tesvo_cc_apache.conf", std::ios::binary);
        EXPECT_NE(std::string(std::istreambuf_iterator<char>(include), {})
                      .find("LoadModule tesvo_cc_module \"" + prefix + "/tesvo_cc.so\"\n"),
                  std::string::npos)
            << console.Output();
        if (TESVO_NGINX_MODULE_BUILT) {
            // nginx's pair beside it, loading the installed nginx module.
            std::ifstream main(prefix + "/tesvo_cc_nginx_main.conf", std::ios::binary);
            EXPECT_NE(std::string(std::istreambuf_iterator<char>(main), {})
                          .find("load_module \"" + prefix + "/ngx_http_tesvo_cc_module.so\";\n"),
                      std::string::npos)
                << console.Output();
        }
    }
}

}  // namespace
