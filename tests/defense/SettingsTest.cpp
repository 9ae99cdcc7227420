#include "defense/Settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "common/Text.h"
#include "support/TempFolder.h"

namespace {

using namespace defense;
using testing_support::TempFolder;

LoadedSettings From(std::map<std::string, std::string> keys) {
    return CompileSettings([&keys](std::string_view, std::string_view key) {
        const auto it = keys.find(std::string(key));
        return it == keys.end() ? std::string() : it->second;
    });
}

bool HasNote(const LoadedSettings& s, std::string_view part) {
    for (const auto& n : s.notes) {
        if (n.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

struct NumberCase {
    const char* stored;
    std::uint32_t expected;  // for CCServerPower, whose fallback is 15
    bool noted;
};

TEST(CompileSettings, UnusableNumbersFallBackWithANote) {
    const NumberCase cases[] = {
        {"30", 30, false},
        {" 30 ", 30, false},
        {"007", 7, false},
        {"100000", 100000, false},
        {"", 15, true},
        {"0", 15, true},
        {"-5", 15, true},
        {"abc", 15, true},
        {"12abc", 15, true},
        {"1.5", 15, true},
        {"+3", 15, true},
        {"100001", 15, true},
        {"99999999999999999999", 15, true},
    };
    for (const auto& c : cases) {
        const auto s = From({{"CCServerPower", c.stored}});
        EXPECT_EQ(s.settings.serverPower, c.expected) << c.stored;
        EXPECT_EQ(HasNote(s, "CCServerPower"), c.noted) << c.stored;
    }
    const auto defaults = From({});
    EXPECT_EQ(defaults.settings.refuseSeconds, 1800u);
    EXPECT_EQ(defaults.settings.maxIpHits, 10u);
}

TEST(CompileSettings, FlagsAreOnOnlyForTheTextOne) {
    const auto on = From({{"IsTesvoCom", "1"}, {"CCRefuseAllAgentFlag", "1"}, {"CCWholeTypeFlag", "1"}});
    EXPECT_TRUE(on.settings.enabled && on.settings.refuseProxies && on.settings.watchAllTypes);
    const auto off =
        From({{"IsTesvoCom", "true"}, {"CCRefuseAllAgentFlag", "01"}, {"CCWholeTypeFlag", "yes"}});
    EXPECT_FALSE(off.settings.enabled || off.settings.refuseProxies || off.settings.watchAllTypes);
    EXPECT_TRUE(HasNote(off, "IsTesvoCom"));
}

TEST(CompileSettings, FileTypesAreNormalisedAndAnEmptyListFallsBack) {
    auto s = From({{"CCFileType", " .ASP, php ,*.aspx,,.a/b,.tar.gz"}});
    EXPECT_EQ(s.settings.fileTypes, (std::vector<std::string>{".asp", ".php", ".aspx"}));
    EXPECT_TRUE(HasNote(s, ".a/b"));
    s = From({{"CCFileType", " , "}});
    EXPECT_EQ(s.settings.fileTypes, (std::vector<std::string>{".asp", ".php", ".aspx"}));
    EXPECT_TRUE(HasNote(s, "CCFileType"));
}

TEST(CompileSettings, ListsKeepGoodEntriesAndNameTheBadOnes) {
    std::string many;
    for (int i = 0; i < 25; ++i) {
        many += "bad" + std::to_string(i) + ",";
    }
    const auto s = From({{"CCWhiteIpList", "10.0.0.1, nonsense ,,2001:db8::/32"},
                         {"CCBlackIpList", many + "192.0.2.1"},
                         {"CCSpiders", "Baidu+Spider,+, googlebot"},
                         {"CCHttpReferer", "Bad.COM,,"},
                         {"CCWhiteList", "localhost,/admin/,http://"}});
    EXPECT_EQ(s.settings.whiteIps.Ranges().size(), 2u);
    EXPECT_TRUE(HasNote(s, "nonsense"));
    EXPECT_TRUE(s.settings.blackIps.Contains(ParseAddress("192.0.2.1").value()));
    EXPECT_TRUE(HasNote(s, "bad9"));
    EXPECT_FALSE(HasNote(s, "bad10"));  // the rest are counted, not listed
    EXPECT_TRUE(HasNote(s, "15"));
    ASSERT_EQ(s.settings.spiders.size(), 2u);
    EXPECT_EQ(s.settings.spiders[0].parts, (std::vector<std::string>{"baidu", "spider"}));
    EXPECT_EQ(s.settings.referers, (std::vector<std::string>{"bad.com"}));
    ASSERT_EQ(s.settings.whiteUrls.size(), 2u);
    EXPECT_EQ(s.settings.whiteUrls[1].path, "/admin/");
}

TEST(CompileSettings, NotesAreTaggedAsciiLinesThatQuoteValuesShort) {
    const auto s = From({{"CCServerPower", std::string(500, 'x') + "\x1b[31m"},
                         {"CCMaxIpHits", "{max}"},
                         {"CCBlackIpList", "黑名单"},
                         {"IsTesvoCom", "0"}});
    ASSERT_GE(s.notes.size(), 4u);
    EXPECT_TRUE(
        HasNote(s, "TCC0003: CCMaxIpHits is \"{max}\", not a whole number from 1 to 100000: using 10"));
    EXPECT_TRUE(HasNote(s, "TCC0006: CCBlackIpList entry \"\\xe9\\xbb\\x91")) << "a value in code page 936";
    EXPECT_TRUE(HasNote(s, "TCC0001: IsTesvoCom is \"0\""));
    for (const auto& n : s.notes) {
        EXPECT_LT(n.size(), 300u);
        EXPECT_TRUE(n.starts_with("TCC00")) << n;
        for (const char c : n) {
            EXPECT_TRUE(c >= 0x20 && c < 0x7f) << n;
        }
    }
}

class LoadSettingsTest : public ::testing::Test {
protected:
    TempFolder folder{"defense-ini"};
    std::string Path() const { return folder.File("tesvo_cc.ini"); }
};

TEST_F(LoadSettingsTest, ReadsTheConsolesFileInCodePage936AndLongListsWhole) {
    std::string list;
    for (int i = 0; i < 600; ++i) {
        list += "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ",";
    }
    list += "10.9.9.9";
    ASSERT_GT(list.size(), 4096u);
    folder.Write("tesvo_cc.ini",
                 "[System]\r\nIsTesvoCom=1\r\n[CCFireWall]\r\nCCServerPower=20\r\nCCWhiteIpList=" + list +
                     "\r\nCCHttpReferer=" + common::Utf8ToCp936("坏网站") + "\r\n");
    const auto s = LoadSettings(Path());
    EXPECT_TRUE(s.settings.enabled);
    EXPECT_EQ(s.settings.serverPower, 20u);
    EXPECT_TRUE(s.settings.whiteIps.Contains(ParseAddress("10.9.9.9").value()));
    EXPECT_EQ(s.settings.referers, (std::vector<std::string>{"坏网站"}));
}

TEST_F(LoadSettingsTest, MissingEmptyBinaryOrStrangeFilesSwitchTheDefenseOff) {
    EXPECT_FALSE(LoadSettings(Path()).settings.enabled);
    // The note quotes at most 64 characters of the path, and test folders lie deep in the build tree.
    EXPECT_TRUE(HasNote(LoadSettings(Path()), "TCC0002: the settings file \"" + Path().substr(0, 40)));
    folder.Write("tesvo_cc.ini", "");
    EXPECT_FALSE(LoadSettings(Path()).settings.enabled);
    folder.Write("tesvo_cc.ini", std::string("\x00\xff\x01[System\x00]\nIsTesvoCom=1", 25));
    EXPECT_FALSE(LoadSettings(Path()).settings.enabled);
    std::filesystem::remove(Path());
    ASSERT_EQ(::mkfifo(Path().c_str(), 0600), 0);  // would block a reader forever
    EXPECT_FALSE(LoadSettings(Path()).settings.enabled);
    EXPECT_FALSE(LoadSettings(folder.Path()).settings.enabled);  // a folder
}

}  // namespace
