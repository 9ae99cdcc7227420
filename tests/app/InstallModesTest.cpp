// The unattended modes over a real metabase store in a temporary program folder.
#include <filesystem>

#include "app/FormFixture.h"
#include "platform/posix/FileMetabase.h"
#include "support/OfflineHttpClient.h"
#include "support/RestartStandIn.h"

namespace {

using Outcome = app::FormMain::LoadOutcome;

class InstallModesTest : public ::testing::Test {
protected:
    testing_support::TempFolder folder{"modes"};
    testing_support::RestartStandIn restart{folder,
                                            testing_support::RestartStandIn::Touch(folder, "restarted")};
    testing_support::FakeShell shell{folder.Path()};
    testing_support::ScriptedDialogs dialogs;
    platform::posix::FileMetabase store{folder.File("metabase.txt"), folder.Path()};
    testing_support::OfflineHttpClient http;
    std::unique_ptr<testing_support::WindowServices> services;  // outlives the window
    std::unique_ptr<app::FormMain> form;

    void SetUp() override {
        folder.Write("tesvo_cc.so", "MZ");
        folder.Write("tesvo_cc.ini", "[System]\r\nVersion=1.0.2\r\nIsTesvoCom=0\r\n");
    }

    Outcome Start(const std::string& arguments, bool display = true) {
        shell.arguments = arguments;
        http.requested.clear();
        form.reset();
        services = std::make_unique<testing_support::WindowServices>(shell, dialogs, http, &store);
        form = std::make_unique<app::FormMain>(services->Get(display));
        return form->Form_Load();
    }

    void WriteLoadOrder(std::string_view order) {
        folder.Write("metabase.txt", "[W3SVC/Filters]\nFilterLoadOrder = \"" + std::string(order) + "\"\n");
    }
    // The action texts of the reports sent to the maker's web service (code page 936, encoded).
    std::vector<std::string> Reports() const {
        std::vector<std::string> actions;
        for (const std::string& address : http.requested) {
            if (address.rfind("http://www.tesvo.example/smsapi/cc_api.asp?m=", 0) == 0) {
                const auto c = address.find("&c=");
                actions.push_back(address.substr(c + 3, address.find("&rnum=") - c - 3));
            }
        }
        return actions;
    }
    std::string LoadOrder() {
        return *store.Bind("IIS://LocalHost/W3SVC/Filters").value()->Get("FilterLoadOrder");
    }
};

TEST_F(InstallModesTest, UninstallRemovesTheNameSilently) {
    for (const auto& [before, after] : {std::pair{"A,tesvo_cc,B", "A,B"}, {"A,B", "A,B"}, {"", ""}}) {
        WriteLoadOrder(before);
        EXPECT_EQ(Start("/d"), Outcome::EndProgram);
        EXPECT_EQ(LoadOrder(), after);
        EXPECT_TRUE(dialogs.shown.empty()) << before;
        EXPECT_FALSE(form->isVisible());
        // Reported only when the load order changed: "卸载CC防御Ver1.0.2".
        EXPECT_EQ(Reports(), std::string_view(before) == "A,tesvo_cc,B"
                                 ? std::vector<std::string>{"%D0%B6%D4%D8CC%B7%C0%D3%F9Ver1.0.2"}
                                 : std::vector<std::string>{})
            << before;
        // What it did, and the reload still needed for the running server to let go of the module.
        if (std::string_view(before) == "A,tesvo_cc,B") {
            EXPECT_NE(form->ModeReport().find("卸载完成"), std::string::npos) << form->ModeReport();
            EXPECT_NE(form->ModeReport().find(folder.File("tesvo_cc_apache.conf")), std::string::npos);
            EXPECT_NE(form->ModeReport().find(
                          "还需一步：正在运行的 Apache 仍载有防御组件，请执行 apachectl graceful"),
                      std::string::npos)
                << form->ModeReport();
        } else {
            EXPECT_NE(form->ModeReport().find("没有改动，也无需其他操作"), std::string::npos)
                << form->ModeReport();
        }
    }
}

TEST_F(InstallModesTest, UninstallReportsAFailedWrite) {
    WriteLoadOrder("tesvo_cc");
    std::filesystem::permissions(folder.File("metabase.txt"), std::filesystem::perms::owner_read);
    EXPECT_EQ(Start("/d"), Outcome::ModeFailed);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text.rfind("ApiUnloadFilter:元数据库文件", 0), 0u) << dialogs.shown[0].text;
    EXPECT_EQ(dialogs.shown[0].icon, platform::MessageIcon::None);
    EXPECT_EQ(LoadOrder(), "tesvo_cc");
    EXPECT_EQ(Reports(), std::vector<std::string>{"%D0%B6%D4%D8CC%B7%C0%D3%F9Ver1.0.2"});  // still sent
    EXPECT_EQ(form->ModeReport().rfind("卸载失败：元数据库文件", 0), 0u) << form->ModeReport();
}

TEST_F(InstallModesTest, InstallRegistersSwitchesOnRestartsAndSaysWhatIsLeft) {
    folder.Write("cacls", "tool");
    for (const auto& [before, after] : {std::pair{"A", "A,tesvo_cc"}, {"tesvo_cc", "tesvo_cc"}}) {
        WriteLoadOrder(before);
        folder.Write("tesvo_cc.ini", "[System]\r\nVersion=1.0.2\r\nIsTesvoCom=0\r\n");
        std::filesystem::remove(folder.File("restarted"));
        dialogs.shown.clear();
        EXPECT_EQ(Start("/s"), Outcome::ShowWindow);
        EXPECT_EQ(LoadOrder(), after);
        EXPECT_NE(folder.Read("tesvo_cc.ini").find("IsTesvoCom=1\r\n"), std::string::npos);
        EXPECT_TRUE(folder.Exists("restarted"));
        // The second install finds the permission tool the first one used.
        EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0].text;
        const std::string& report = form->ModeReport();
        const std::string lines[] = {std::string_view(before) == "A"
                                         ? "- 过滤器：已注册到元数据库\n"
                                         : "- 过滤器：已在元数据库中注册，没有改动\n",
                                     "- 文件夹权限：已运行 cacls",
                                     "- 防御开关：已开启",
                                     "- Web 服务器：已重新启动\n",
                                     "还需一步：Apache 的配置包含上面的配置文件后才会载入防御组件",
                                     "\n  IncludeOptional \"" + folder.File("tesvo_cc_apache.conf") + "\"\n"};
        for (const std::string& line : lines) {
            EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
        }
        // Reported only when the filter was registered: "安装CC防御Ver1.0.2".
        EXPECT_EQ(Reports(), std::string_view(before) == "A"
                                 ? std::vector<std::string>{"%B0%B2%D7%B0CC%B7%C0%D3%F9Ver1.0.2"}
                                 : std::vector<std::string>{})
            << before;
    }
}

TEST_F(InstallModesTest, InstallNamesNginxsStepWhenTheStoresCommandsAreNginxs) {
    folder.Write("cacls", "tool");
    // A configuration test that passes, named as nginx is.
    folder.Write("nginx", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(folder.File("nginx"), std::filesystem::perms::owner_all);
    const std::string nginxTest = "ConfigTestCommand = \"\\\"" + folder.File("nginx") + "\\\" -t\"\n";
    struct Case {
        std::string service;  ///< the store's W3SVC lines
        bool nginx;
    };
    const Case cases[] = {
        {nginxTest, true},
        {"RestartCommand = \"/usr/sbin/nginx -s reload\"\n", true},
        {"RestartCommand = \"/opt/nginx/apachectl graceful\"\n", false},
    };
    for (const Case& c : cases) {
        folder.Write("metabase.txt", "[W3SVC]\n" + c.service + "[W3SVC/Filters]\nFilterLoadOrder = \"A\"\n");
        EXPECT_EQ(Start("/s"), Outcome::ShowWindow) << c.service;
        const std::string& report = form->ModeReport();
        EXPECT_NE(report.find("- Web 服务器：已重新启动\n"), std::string::npos) << report;
        const bool nginxStep =
            report.find(
                "还需一步：nginx 的配置包含下面两个文件后才会载入防御组件。若尚未包含，请执行：\n  ln -s \"" +
                folder.File("tesvo_cc_nginx_main.conf") +
                "\" /etc/nginx/modules-enabled/50-tesvo-cc.conf\n  ln -s \"" +
                folder.File("tesvo_cc_nginx_http.conf") +
                "\" /etc/nginx/conf.d/tesvo_cc.conf\n  nginx -t && nginx -s reload\n") != std::string::npos;
        EXPECT_EQ(nginxStep, c.nginx) << c.service << report;
        EXPECT_EQ(report.find("IncludeOptional") == std::string::npos, c.nginx) << c.service << report;
    }
}

TEST_F(InstallModesTest, InstallOverAnUnreachableStoreStillSwitchesOn) {
    folder.Write("metabase.txt", "not a metabase\n");
    EXPECT_EQ(Start("/s"), Outcome::ShowWindow);
    // The registration's failure is not shown: the switch's write cleared it.
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"文件夹权限失败，可能需要手动设置"});
    EXPECT_NE(folder.Read("tesvo_cc.ini").find("IsTesvoCom=1\r\n"), std::string::npos);
    EXPECT_EQ(folder.Read("metabase.txt"), "not a metabase\n");
}

TEST_F(InstallModesTest, WithoutADisplayOnlyTheUnattendedWorkRuns) {
    struct Case {
        const char* arguments;
        bool anotherInstance;  // a window-mode path would show its warning
        Outcome outcome;
        const char* loadOrder;
        bool switchedOn;
        bool refused;  // "已经在运行" shown
    };
    const Case cases[] = {
        {"", true, Outcome::NoDisplay, "A,tesvo_cc", false, false},
        {"/S", true, Outcome::NoDisplay, "A,tesvo_cc", false, false},
        {"/s", false, Outcome::EndProgram, "A,tesvo_cc", true, false},  // installed, then no window
        {"/s", true, Outcome::EndProgram, "A", false, true},            // never under an open console
        {"/d", true, Outcome::EndProgram, "A", false, false},
        // Beside an open console: they only read the list or leave a request for the component
        // (and fail here because no component publishes into this folder).
        {"/locked", true, Outcome::ModeFailed, "A,tesvo_cc", false, false},
        {"/unban 192.0.2.7", true, Outcome::ModeFailed, "A,tesvo_cc", false, false},
    };
    for (const Case& c : cases) {
        WriteLoadOrder(c.arguments == std::string_view("/s") ? "A" : "A,tesvo_cc");
        folder.Write("tesvo_cc.ini", "[System]\r\nVersion=1.0.2\r\nIsTesvoCom=0\r\n");
        dialogs.shown.clear();
        shell.anotherInstance = c.anotherInstance;
        EXPECT_EQ(Start(c.arguments, false), c.outcome) << c.arguments;
        EXPECT_EQ(LoadOrder(), c.loadOrder) << c.arguments;
        EXPECT_EQ(folder.Read("tesvo_cc.ini").find("IsTesvoCom=1\r\n") != std::string::npos, c.switchedOn)
            << c.arguments;
        // No question: nothing is answered for the user.
        bool refused = false;
        for (const auto& shown : dialogs.shown) {
            EXPECT_EQ(shown.buttons, platform::MessageButtons::Ok) << c.arguments;
            refused = refused || shown.text.find("已经在运行") != std::string::npos;
        }
        EXPECT_EQ(refused, c.refused) << c.arguments;
        EXPECT_FALSE(form->System().Timer_Filter.isActive()) << c.arguments;
        EXPECT_FALSE(form->News().Timer_Once.isActive()) << c.arguments;
    }
}

}  // namespace
