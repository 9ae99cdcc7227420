#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "common/Cp936.h"
#include "common/Text.h"
#include "config/LogFile.h"
#include "support/TempFolder.h"

namespace {

using testing_support::TempFolder;

std::string ReadInSteps(const std::string& path, std::size_t step) {
    config::LogFileReader reader(path, true);
    std::string text;
    while (reader.ReadSome(text, step)) {
    }
    return text;
}

TEST(LogFile, KeepsNonBlankLinesEndingAtCrLfOrLoneCr) {
    TempFolder folder;
    folder.Write("log", "a\r\n\r\n  \r\n  b\rc\nd\r\n\t \t\r\n \t\t \r\n\xD6\xD0\xFF\r\nlast");
    const std::string expected = "a\r\n  b\r\nc\nd\r\n\t \t\r\n\xD6\xD0\xFF\r\nlast\r\n";
    // Any step size gives the same text: lines and CR LF pairs cut between steps are joined.
    for (const std::size_t step : {1u, 2u, 3u, 7u, 1024u}) {
        EXPECT_EQ(ReadInSteps(folder.File("log"), step), expected) << step;
    }
    EXPECT_EQ(config::ReadTextFile(folder.File("log"), false), "a  bc\nd\t \t\xD6\xD0\xFFlast");
}

TEST(LogFile, LoneLfLinesStayOneRecordAndAMissingFileIsEmpty) {
    TempFolder folder;
    folder.Write("log", "one\ntwo\nthree\n");
    EXPECT_EQ(config::ReadTextFile(folder.File("log"), true), "one\ntwo\nthree\n\r\n");
    EXPECT_EQ(config::ReadTextFile(folder.File("missing"), true), "");
    int yields = 0;
    folder.Write("big", std::string(3 << 20, 'x'));
    EXPECT_EQ(config::ReadTextFile(folder.File("big"), true, [&] { ++yields; }).size(), (3u << 20) + 2);
    EXPECT_GE(yields, 2);
}

TEST(LogFile, WritesReplaceOrAppendAndEndTheTextWithALineBreak) {
    TempFolder folder;
    const std::string path = folder.File("log");
    ASSERT_TRUE(config::WriteTextFile(path, "a\r\nb", false).ok());
    EXPECT_EQ(folder.Read("log"), "a\r\nb\r\n");
    ASSERT_TRUE(config::WriteTextFile(path, "c\r\n", true).ok());
    EXPECT_EQ(folder.Read("log"), "a\r\nb\r\nc\r\n");
    ASSERT_TRUE(config::WriteTextFile(path, "", false).ok());
    EXPECT_EQ(folder.Read("log"), "");
}

TEST(LogFile, AFailedWriteSaysWhyAndLeavesTheFile) {
    TempFolder folder;
    folder.Write("log", "kept\r\n");
    ::chmod(folder.File("log").c_str(), 0444);
    const auto status = config::WriteTextFile(folder.File("log"), "new", false);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.failure().description, "拒绝访问。");
    EXPECT_EQ(folder.Read("log"), "kept\r\n");
    const auto missing = config::WriteTextFile(folder.File("no/such/log"), "x", false);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.failure().description, "系统找不到指定的路径。");
}

// The view decodes a character at a time; it must agree with the whole-text conversion.
TEST(Cp936, CharacterDecodingAgreesWithTheConverter) {
    const std::string samples[] = {"\xD6\xD0\xCE\xC4 abc", "\x80\xFF\x81\x20\xA1",
                                   "\x81\x7F\xFE\xFE\xAA\xA1x", "\xB0"};
    for (const std::string& bytes : samples) {
        std::u16string decoded;
        for (std::size_t pos = 0; pos < bytes.size();) {
            const auto c = common::DecodeCp936Char(bytes, pos);
            EXPECT_EQ(common::Cp936CharStart(bytes, pos + c.length - 1), pos);
            decoded.push_back(c.code);
            pos += c.length;
        }
        const std::string utf8 = common::Cp936ToUtf8(bytes);
        std::u16string expected;
        for (std::size_t i = 0; i < utf8.size();) {
            const auto lead = static_cast<unsigned char>(utf8[i]);
            const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
            char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : lead & 0x0F;
            for (int k = 1; k < length; ++k) {
                code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
            }
            expected.push_back(static_cast<char16_t>(code));
            i += length;
        }
        EXPECT_EQ(decoded, expected);
    }
}

}  // namespace
