/*
 * Checks the text helpers: CP936 and UTF-8 conversion both ways with their replacement rules, the
 * ASCII-only trim, case, hex and control helpers, the file and folder existence tests, program
 * path joining, and the listing of characters CP936 cannot hold.
 */
#include "common/Text.h"

#include <gtest/gtest.h>

#include "common/Cp936.h"
#include "common/Files.h"
#include "platform/ProgramPaths.h"
#include "support/TempFolder.h"

namespace {

TEST(Text, Cp936RoundTrip) {
    const std::string gbk = "\xCC\xE1\xCA\xBE abc";  // "提示 abc"
    EXPECT_EQ(common::Cp936ToUtf8(gbk), "提示 abc");
    EXPECT_EQ(common::Utf8ToCp936("提示 abc"), gbk);
}

// Each bad byte or sequence becomes one U+FFFD, so no input byte disappears without a trace.
TEST(Text, InvalidBytesBecomeReplacementsNotLosses) {
    EXPECT_EQ(common::Cp936ToUtf8("a\x80\xFF"
                                  "b"),
              "a\xE2\x82\xAC\xEF\xBF\xBD"
              "b");                                              // 0x80 is the euro sign
    EXPECT_EQ(common::Cp936ToUtf8("ab\xB0"), "ab\xEF\xBF\xBD");  // a lead byte cut at the end
    // A four-byte UTF-8 character becomes a single "?", not one per byte.
    EXPECT_EQ(common::Utf8ToCp936("a😀b"), "a?b");                // one character, one replacement
}

TEST(Text, TrimAndReplace) {
    // The default trim set is the space alone: the tab before the last space stays.
    EXPECT_EQ(common::TrimBlanks("  a b \t "), "a b \t");
    EXPECT_EQ(common::TrimBlanks("   "), "");
    EXPECT_EQ(common::ReplaceAll("a\r\nb\r\n", "\r\n", ","), "a,b,");
    // Characters are counted, not bytes: three CJK characters plus two letters give 5.
    EXPECT_EQ(common::CountCharacters("白名单ab"), 5u);
}

// The ASCII helpers work byte by byte: UTF-8 characters beyond ASCII stay as they are.
TEST(Text, AsciiHelpersTouchOnlyAscii) {
    // With an explicit set the CR and LF at the end stay, since neither is in it.
    EXPECT_EQ(common::TrimBlanks("\t\v a\tb \r\n", " \t\v"), "a\tb \r\n");
    EXPECT_EQ(common::TrimBlanks(" \t ", common::kSpaceOrTab), "");
    EXPECT_EQ(common::LowerAscii("GET /Index.HTML ÉÀ"), "get /index.html ÉÀ");
    EXPECT_TRUE(common::EqualsIgnoringAsciiCase("W3SVC/Filters", "w3svc/FILTERS"));
    // Case folding applies only to ASCII, and strings of different length never compare equal.
    EXPECT_FALSE(common::EqualsIgnoringAsciiCase("É", "é"));
    EXPECT_FALSE(common::EqualsIgnoringAsciiCase("ab", "abc"));
    EXPECT_EQ(common::HexDigitValue('7'), 7);
    EXPECT_EQ(common::HexDigitValue('b'), 11);
    EXPECT_EQ(common::HexDigitValue('F'), 15);
    EXPECT_EQ(common::HexDigitValue('g'), -1);
    // A byte above 0x7F yields -1 even where char is signed.
    EXPECT_EQ(common::HexDigitValue('\xC1'), -1);
    EXPECT_TRUE(common::IsAsciiControl('\x1F'));
    EXPECT_TRUE(common::IsAsciiControl('\x7F'));
    EXPECT_FALSE(common::IsAsciiControl(' '));
    // Only 0x00 to 0x1F and 0x7F count as control characters.
    EXPECT_FALSE(common::IsAsciiControl('\x80'));
}

TEST(Files, ExistenceTests) {
    testing_support::TempFolder folder;
    folder.Write("f", "x");
    EXPECT_TRUE(common::FileExists(folder.File("f")));
    EXPECT_TRUE(common::FileExists(folder.Path()));  // a folder counts as present
    EXPECT_FALSE(common::FileExists(folder.File("none")));
    EXPECT_FALSE(common::FileExists("relative/f"));  // like a path without a drive letter
    // FolderExists answers true for a plain file as well.
    EXPECT_TRUE(common::FolderExists(folder.File("f")));
    EXPECT_FALSE(common::FolderExists(folder.File("none")));
}

TEST(ProgramPaths, JoinsWithOneSeparator) {
    const platform::ProgramPaths paths("/opt/tesvo cc");
    EXPECT_EQ(paths.ConfigFile(), "/opt/tesvo cc/tesvo_cc.ini");
    EXPECT_EQ(paths.ComponentPath(), "/opt/tesvo cc/tesvo_cc.so");
    EXPECT_EQ(paths.LogFile(), "/opt/tesvo cc/log/tesvo_cc.log");
    // Joining to the root folder "/" yields one slash, not two.
    EXPECT_EQ(platform::ProgramPaths("/").ConfigFile(), "/tesvo_cc.ini");
}

TEST(Cp936, UnencodableCharactersAreNamedOnceInOrder) {
    using V = std::vector<std::string>;
    // Each unencodable character is listed once, in order of first appearance: the repeated
    // character and the second emoji add nothing.
    const std::vector<std::pair<std::string, V>> cases{
        {"", {}},
        {"plain ascii\r\n", {}},
        {"白名单，ＡＢ€·", {}},
        {"한국어봇 한", {"한", "국", "어", "봇"}},
        {"a😀b😀", {"😀"}},
        {"x\xFFy\xC3", {"\xEF\xBF\xBD"}},  // invalid UTF-8 is stored as "?" too
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(common::UnencodableCharacters(text), expected) << text;
        // Exactly these characters become "?" when the text is stored.
        EXPECT_EQ(common::Utf8ToCp936(text).find('?') == std::string::npos, expected.empty()) << text;
    }
}

}  // namespace
