#include <gtest/gtest.h>

#include "config/RuleSettings.h"

#include "config/IniReader.h"
#include "defense/Settings.h"
#include "support/ScriptedDialogs.h"
#include "support/TempFolder.h"

namespace {

TEST(RuleSettings, RedirectAddressIsTrimmedLoweredAndCut) {
    EXPECT_EQ(config::CleanRedirectUrl("  HTTP://Example.COM/404.HTM  "), "http://example.com/404.htm");
    const std::string longUrl = "http://" + std::string(143, 'A');
    EXPECT_EQ(config::CleanRedirectUrl(longUrl), "http://" + std::string(93, 'a'));
    // Characters, not bytes: Chinese characters count one each.
    std::string chinese = "http://";
    for (int i = 0; i < 100; ++i) {
        chinese += "页";
    }
    EXPECT_EQ(config::CleanRedirectUrl(chinese).size(), 7 + 93 * 3u);
}

// The console's fallbacks are the component's: a page saved with every number box blank is read by
// the component without a note, with each number at its default; a number the console names as
// unusable is one the component replaces.
TEST(RuleSettings, TheComponentReadsTheConsolesFallbacksAsItsOwnDefaults) {
    const testing_support::TempFolder folder("rules");
    folder.Write("tesvo_cc.ini", "[System]\r\nIsTesvoCom=1\r\n");
    const config::IniReader ini(folder.File("tesvo_cc.ini"));
    testing_support::ScriptedDialogs dialogs;
    config::RuleForm form;
    form.fileType = ".php";
    config::SaveRuleSettings(ini, dialogs, form);

    const defense::LoadedSettings loaded = defense::LoadSettings(folder.File("tesvo_cc.ini"));
    EXPECT_TRUE(loaded.notes.empty()) << loaded.notes.front();
    const defense::Settings defaults;
    EXPECT_EQ(loaded.settings.serverPower, defaults.serverPower);
    EXPECT_EQ(loaded.settings.refuseSeconds, defaults.refuseSeconds);
    EXPECT_EQ(loaded.settings.maxIpHits, defaults.maxIpHits);
    EXPECT_EQ(loaded.settings.challengeSeconds, defaults.challengeSeconds);
    EXPECT_EQ(loaded.settings.challengePerMinute, defaults.challengePerMinute);
    EXPECT_EQ(loaded.settings.ipv6Prefix, defaults.ipv6Prefix);
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"保存完毕！"});

    dialogs.shown.clear();
    form.maxIpHits = "100001";
    config::SaveRuleSettings(ini, dialogs, form);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].text.find("“100001”不是 1 到 100000 的整数，按 10 执行。"), std::string::npos);
    const defense::LoadedSettings refused = defense::LoadSettings(folder.File("tesvo_cc.ini"));
    ASSERT_EQ(refused.notes.size(), 1u);
    EXPECT_EQ(refused.notes[0],
              "TCC0003: CCMaxIpHits is \"100001\", not a whole number from 1 to 100000: using 10");
    EXPECT_EQ(refused.settings.maxIpHits, 10u);

    // A megabyte pasted into a box is stored as typed but quoted by its start only.
    dialogs.shown.clear();
    form.maxIpHits = std::string(1 << 20, '9');
    config::SaveRuleSettings(ini, dialogs, form);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].text.find("“99999999999999999999…”不是 1 到 100000 的整数"),
              std::string::npos);
    EXPECT_LT(dialogs.shown[0].text.size(), 400u);
}

}  // namespace
