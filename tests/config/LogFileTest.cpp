#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/Cp936.h"
#include "common/Text.h"
#include "config/ListText.h"
#include "config/LogDocument.h"
#include "config/LogFile.h"
#include "defense/LogWriter.h"
#include "support/TempFolder.h"

namespace {

using testing_support::TempFolder;

// Loads the file into a document as the log page does, in steps of `step` bytes.
config::LogDocument Load(config::LogFileReader& reader, std::size_t step) {
    config::LogDocument doc;
    doc.BeginLoad(reader.ReadSize());
    bool more = !reader.Failure();
    while (more) {
        more = reader.ReadSome(doc.LoadBuffer(), step);
        doc.IndexLoaded(!more);
    }
    return doc;
}

std::string LoadText(const std::string& path, std::size_t step, std::uint64_t limit = config::kLogReadLimit) {
    config::LogFileReader reader(path, limit);
    return Load(reader, step).Text();
}

TEST(LogFile, KeepsNonBlankLinesEndingAtCrLfWithLoneCrAndLfInside) {
    TempFolder folder;
    folder.Write("log", "a\r\n\r\n  \r\n  b\rc\nd\r\n\t \t\r\n \t\t \r\n\xD6\xD0\xFF\r\n \r \r\n\r\r\nlast");
    const std::string expected = "a\r\n  b\rc\nd\r\n\t \t\r\n\xD6\xD0\xFF\r\nlast\r\n";
    // Any step size gives the same text: lines and CR LF pairs cut between steps are joined.
    for (const std::size_t step : {1u, 2u, 3u, 7u, 1024u}) {
        config::LogFileReader reader(folder.File("log"));
        const config::LogDocument doc = Load(reader, step);
        EXPECT_EQ(doc.Text(), expected) << step;
        EXPECT_EQ(doc.EntryCount(), config::CountListEntries(expected)) << step;
        EXPECT_FALSE(reader.Cut());
    }
    folder.Write("log", "one\ntwo\nthree\n");
    EXPECT_EQ(LoadText(folder.File("log"), 4), "one\ntwo\nthree\n\r\n");
    EXPECT_EQ(LoadText(folder.File("missing"), 4), "");
}

// The module never writes more than 100 MiB; a larger file (here a sparse one of 64 GiB) is read
// only to the limit, so it can neither take the console's memory nor keep it reading.
TEST(LogFile, ReadsALargeFileOnlyToTheLimitAndSaysSo) {
    static_assert(config::kLogReadLimit >= defense::LogWriter::kMaxBytes);
    TempFolder folder;
    folder.Write("log", "a\r\nb\r\nc\r\n");
    EXPECT_EQ(LoadText(folder.File("log"), 2, 7), "a\r\nb\r\nc\r\n");  // exactly the limit: all of it
    EXPECT_EQ(LoadText(folder.File("log"), 2, 5), "a\r\nb\r\r\n");     // the cut falls inside a CR LF

    ASSERT_EQ(::truncate(folder.File("log").c_str(), 64ll << 30), 0);
    config::LogFileReader reader(folder.File("log"));
    EXPECT_EQ(reader.FileSize(), 64ull << 30);
    EXPECT_EQ(reader.ReadSize(), config::kLogReadLimit);
    EXPECT_TRUE(reader.Cut());
    int steps = 0;
    std::string buffer;
    while (reader.ReadSome(buffer)) {
        ++steps;
    }
    EXPECT_EQ(buffer.size(), config::kLogReadLimit);
    EXPECT_EQ(steps + 1,
              static_cast<int>(config::kLogReadLimit >> 20));  // steps of 1 MiB: the window runs between
    EXPECT_TRUE(buffer.starts_with("a\r\nb\r\nc\r\n\0"));
    EXPECT_FALSE(reader.Failure());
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
