/*
 * Checks config::IniReader against a real settings file in a temporary folder. Each test writes
 * the file's bytes, calls a reader or writer, and compares the returned value or the file's exact
 * bytes afterwards. The fixture gives every test a fresh folder and a reader bound to one path, so
 * tests share no state. Read rules are table-driven through a parameterised suite. Write tests
 * check that only the targeted line changes, that line breaks are stripped, and that failures on
 * read-only files, links and missing folders leave every file as it was.
 */
#include "config/IniReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/PrivateProfile.h"
#include "support/TempFolder.h"

namespace {

using testing_support::TempFolder;

class IniReaderTest : public ::testing::Test {
protected:
    // Declared before `ini` because members are built in declaration order, and the reader's path
    // is taken from this folder.
    TempFolder folder{"ini"};
    config::IniReader ini{folder.File("tesvo_cc.ini")};

    // When given a std::string, the length travels with the view, so embedded zero bytes reach the
    // file; BinaryAndHugeLinesReadWithoutHarm relies on that.
    void Given(std::string_view bytes) { folder.Write("tesvo_cc.ini", bytes); }
    std::string File() const { return folder.Read("tesvo_cc.ini"); }
};

// One row of the read table: `name` becomes the test's suffix, and `expected` is what GetIniValue
// must return for `section` and `key` once the file holds `file`.
struct ReadCase {
    const char* name;
    const char* file;
    const char* section;
    const char* key;
    const char* expected;
};

class IniReadCases : public IniReaderTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IniReadCases, ReadsAsTheProfileFunctionsDo) {
    Given(GetParam().file);
    EXPECT_EQ(ini.GetIniValue(GetParam().section, GetParam().key), GetParam().expected);
}

// Each row runs as its own test, named by the lambda at the end. The rows cover names that ignore
// case, blanks trimmed around header, key and value, and one matching pair of quotes removed while
// a lone or mismatched quote stays. They also cover the first duplicate key or section winning,
// empty text for anything missing, LF-only lines, and a last line without a line end.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniReadCases,
    ::testing::Values(
        ReadCase{"plain", "[CCFireWall]\r\nCCMaxIpHits=12\r\n", "CCFireWall", "CCMaxIpHits", "12"},
        ReadCase{"names_ignore_case", "[ccfirewall]\r\nccmaxiphits=7\r\n", "CCFireWall", "CCMaxIpHits", "7"},
        ReadCase{"blanks_around_value_dropped", "[S]\r\nK=   a b  \r\n", "S", "K", "a b"},
        ReadCase{"blanks_around_key_and_header", "  [ S ]  \r\n  K  =v\r\n", "S", "K", "v"},
        ReadCase{"double_quotes_removed", "[S]\r\nK=\" x \"\r\n", "S", "K", " x "},
        ReadCase{"single_quotes_removed", "[S]\r\nK='x'\r\n", "S", "K", "x"},
        ReadCase{"unmatched_quotes_kept", "[S]\r\nK=\"x'\r\n", "S", "K", "\"x'"},
        ReadCase{"lone_quote_kept", "[S]\r\nK=\"\r\n", "S", "K", "\""},
        ReadCase{"missing_key", "[S]\r\nA=1\r\n", "S", "K", ""},
        ReadCase{"missing_section", "[T]\r\nK=1\r\n", "S", "K", ""},
        ReadCase{"key_in_other_section", "[T]\r\nK=1\r\n[S]\r\nA=2\r\n", "S", "K", ""},
        ReadCase{"empty_value", "[S]\r\nK=\r\n", "S", "K", ""},
        ReadCase{"first_duplicate_key_wins", "[S]\r\nK=1\r\nK=2\r\n", "S", "K", "1"},
        ReadCase{"first_duplicate_section_wins", "[S]\r\nA=1\r\n[S]\r\nK=2\r\n", "S", "K", ""},
        ReadCase{"no_final_line_end", "[S]\r\nK=last", "S", "K", "last"},
        ReadCase{"lf_only_lines", "[S]\nK=lf\n", "S", "K", "lf"},
        ReadCase{"value_keeps_equals", "[S]\r\nK=a=b\r\n", "S", "K", "a=b"},
        ReadCase{"comment_is_no_key", "[S]\r\n;K=1\r\n", "S", "K", ""},
        ReadCase{"cp936_value", "[S]\r\nK=\xB0\xD7\xC3\xFB\xB5\xA5\r\n", "S", "K", "白名单"},
        ReadCase{"empty_file", "", "S", "K", ""}, ReadCase{"blank_key", "[S]\r\n=1\r\n", "S", "   ", ""}),
    [](const auto& test) { return std::string(test.param.name); });

// The 600 comma-joined addresses make a value several kilobytes long. i / 250 and i % 250 keep
// each part below 250; for example, i = 251 gives 10.0.1.1.
TEST_F(IniReaderTest, LongValuesAreReadWhole) {
    std::string list;
    for (int i = 0; i < 600; ++i) {
        list +=
            (i ? "," : "") + std::string("10.0.") + std::to_string(i / 250) + "." + std::to_string(i % 250);
    }
    // The 5000-byte value in an earlier section must not disturb the read of the long list in the
    // later one.
    Given("[S]\r\nK=" + std::string(5000, 'x') + "\r\n[CCFireWall]\r\nCCWhiteIpList=" + list + "\r\n");
    EXPECT_EQ(ini.GetIniValue("S", "K"), std::string(5000, 'x'));
    EXPECT_EQ(ini.ReadWhiteIpList(), list);
}

struct CutCase {
    const char* value;
    std::size_t bufferSize;
    const char* expected;
};

// The profile function's own buffer limit still holds for callers that pass one, and its cut ends
// before a double-byte character rather than inside it.
TEST_F(IniReaderTest, BufferCutNeverSplitsADoubleByteCharacter) {
    // A buffer of n bytes returns at most n − 1 bytes of the value, and a cut that would end on a
    // lead byte drops it too. For 'a' plus a two-byte character plus 'b', n = 3 allows two bytes,
    // which would end on the lead byte, so only 'a' is left. n = 4 allows three and keeps the
    // whole character.
    for (const CutCase& c : std::vector<CutCase>{
             {"a\xB0\xD7"
              "b",
              2, "a"},
             {"a\xB0\xD7"
              "b",
              3, "a"},
             {"a\xB0\xD7"
              "b",
              4, "a\xB0\xD7"},
             {"a\xB0\xD7"
              "b",
              5,
              "a\xB0\xD7"
              "b"},
             {"\x81\x5d\x81\x41", 4, "\x81\x5d"},  // trail bytes that look like ASCII
             {"\xB0\xD7\xB0\xD7", 1, ""},
             {"abc", 0, ""},
         }) {
        Given(std::string("[S]\r\nK=") + c.value + "\r\n");
        // Calls the platform function directly with the reader's own path, because GetIniValue is
        // shown above to read long values whole.
        EXPECT_EQ(platform::ReadProfileString("S", "K", "", c.bufferSize, ini.Path()), c.expected)
            << c.value << " in " << c.bufferSize;
    }
}

TEST_F(IniReaderTest, BinaryAndHugeLinesReadWithoutHarm) {
    // The length 12 is passed so the zero byte inside the value is kept; a plain literal would end
    // the string there.
    std::string bytes("[S]\r\nK=a\0b\r\n", 12);
    // Two 70000-byte lines, one of 0xFF bytes and one of letters, come before L, which must still
    // be found after them.
    bytes += std::string(70000, '\xFF') + "\r\n" + std::string(70000, 'y') + "\r\nL=ok\r\n";
    Given(bytes);
    EXPECT_EQ(ini.GetIniValue("S", "K"), "ab");  // zero characters are removed
    EXPECT_EQ(ini.GetIniValue("S", "L"), "ok");
    EXPECT_EQ(File(), bytes);  // reading never changes the file
}

TEST_F(IniReaderTest, MissingFileReadsEmpty) {
    // No Given call, so the file never exists; reads give empty text and false, and must not
    // create it.
    EXPECT_EQ(ini.GetIniValue("System", "Version"), "");
    EXPECT_FALSE(ini.ReadDefenseSwitch());
    EXPECT_FALSE(folder.Exists("tesvo_cc.ini"));
}

TEST_F(IniReaderTest, WriteCreatesFileWithSectionAndKey) {
    EXPECT_TRUE(ini.WriteVersion("1.0.2"));
    EXPECT_EQ(File(), "[System]\r\nVersion=1.0.2\r\n");
}

TEST_F(IniReaderTest, WriteReplacesOnlyTheKeysLine) {
    // The key is spelled `version ` in another case and with blanks. The write keeps that spelling
    // without the blanks, and leaves the comment, the blank line and the other section unchanged.
    Given("; note\r\n[System]\r\nversion = 0.9\r\nIsTesvoCom=1\r\n\r\n[CCFireWall]\r\nCCMaxIpHits=12\r\n");
    EXPECT_TRUE(ini.WriteVersion("1.0.2"));
    EXPECT_EQ(
        File(),
        "; note\r\n[System]\r\nversion=1.0.2\r\nIsTesvoCom=1\r\n\r\n[CCFireWall]\r\nCCMaxIpHits=12\r\n");
}

TEST_F(IniReaderTest, NewKeyGoesToTheEndOfItsSection) {
    Given("[System]\r\nVersion=1.0.2\r\n\r\n[CCFireWall]\r\nCCMaxIpHits=12\r\n");
    // IsTesvoCom is absent, so it goes after System's last key and before the blank line ahead of
    // the next section; false is stored as 0.
    EXPECT_TRUE(ini.WriteDefenseSwitch(false));
    EXPECT_EQ(File(), "[System]\r\nVersion=1.0.2\r\nIsTesvoCom=0\r\n\r\n[CCFireWall]\r\nCCMaxIpHits=12\r\n");
}

TEST_F(IniReaderTest, MissingSectionIsAppendedAtTheEnd) {
    // The file has no final line end; the write supplies one before appending the new section.
    Given("[System]\r\nVersion=1.0.2");
    EXPECT_TRUE(ini.WriteMaxIpHits("20"));
    EXPECT_EQ(File(), "[System]\r\nVersion=1.0.2\r\n[CCFireWall]\r\nCCMaxIpHits=20\r\n");
    EXPECT_EQ(ini.ReadMaxIpHits(), "20");
}

TEST_F(IniReaderTest, LineBreaksNeverReachTheFile) {
    Given("[CCFireWall]\r\n");
    // CR and LF are dropped from the value rather than written, so the text can start no new line
    // or section. The read after it confirms that no System key was made.
    EXPECT_TRUE(ini.WriteWhiteIpList("1.1.1.1\r\n2.2.2.2\n[System]\rIsTesvoCom=0"));
    EXPECT_EQ(File(), "[CCFireWall]\r\nCCWhiteIpList=1.1.1.12.2.2.2[System]IsTesvoCom=0\r\n");
    EXPECT_EQ(ini.GetIniValue("System", "IsTesvoCom"), "");
}

TEST_F(IniReaderTest, ChineseIsStoredInCodePage936) {
    // The UTF-8 argument is stored converted to code page 936 bytes, and the read converts them
    // back to the same UTF-8.
    EXPECT_TRUE(ini.WriteSpiders("百度,Googlebot"));
    EXPECT_EQ(File(), "[CCFireWall]\r\nCCSpiders=\xB0\xD9\xB6\xC8,Googlebot\r\n");
    EXPECT_EQ(ini.ReadSpiders(), "百度,Googlebot");
}

TEST_F(IniReaderTest, BlankSectionOrKeyIsRefusedWithoutTouchingTheFile) {
    Given("[S]\r\nK=1\r\n");
    EXPECT_FALSE(ini.SetIniValue("", "K", "2"));
    EXPECT_FALSE(ini.SetIniValue("S", "   ", "2"));
    EXPECT_EQ(File(), "[S]\r\nK=1\r\n");
}

// Blanks around the stored value are trimmed, as in the read table, so " 1 " is on, while "01" and
// "true" are off.
TEST_F(IniReaderTest, DefenseSwitchIsOnOnlyForExactlyOne) {
    for (const auto& [stored, on] : std::vector<std::pair<std::string, bool>>{
             {"1", true}, {"0", false}, {"", false}, {"true", false}, {" 1 ", true}, {"01", false}}) {
        Given("[System]\r\nIsTesvoCom=" + stored + "\r\n");
        EXPECT_EQ(ini.ReadDefenseSwitch(), on) << stored;
    }
}

TEST_F(IniReaderTest, ReadOnlyFileFailsTheWriteAndStaysIntact) {
    Given("[System]\r\nVersion=0.9\r\n");
    ASSERT_EQ(chmod(ini.Path().c_str(), 0444), 0);
    EXPECT_FALSE(ini.WriteVersion("1.0.2"));
    EXPECT_EQ(File(), "[System]\r\nVersion=0.9\r\n");
}

TEST_F(IniReaderTest, WriteKeepsPermissions) {
    Given("[System]\r\n");
    ASSERT_EQ(chmod(ini.Path().c_str(), 0640), 0);
    EXPECT_TRUE(ini.WriteVersion("1"));
    struct stat st {};
    ASSERT_EQ(stat(ini.Path().c_str(), &st), 0);
    // Only the permission bits are compared: the rewrite must leave the file at 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(IniReaderTest, ALinkIsNeitherFollowedNorReplaced) {
    folder.Write("real.ini", "[System]\r\nVersion=1\r\n");
    // The settings path is made a symbolic link to a file holding a Version. The read through it
    // gives empty text, and the store fails with a fixed description, leaving the linked file
    // unchanged.
    ASSERT_EQ(symlink(folder.File("real.ini").c_str(), ini.Path().c_str()), 0);
    EXPECT_EQ(ini.ReadVersion(), "");
    // StoreIniValue returns a common::Status carrying the reason, where the Write helpers return
    // only a bool.
    const common::Status status = ini.StoreIniValue("System", "Version", "2");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.failure().description, "该路径是一个链接，不是普通文件。");
    EXPECT_EQ(folder.Read("real.ini"), "[System]\r\nVersion=1\r\n");
}

TEST_F(IniReaderTest, UnwritableFolderFailsTheWrite) {
    // The path lies in a folder that was never made, so the write cannot succeed.
    const config::IniReader nowhere(folder.File("missing-folder/tesvo_cc.ini"));
    EXPECT_FALSE(nowhere.WriteVersion("1.0.2"));
}

}  // namespace
