#include "platform/PrivateProfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "common/Text.h"
#include "support/TempFolder.h"

// Names and values here are code page 936 bytes, as the profile functions take them. Pairs such
// as 81 41 / 81 61 and 81 5D are double-byte characters whose second byte looks like 'A', 'a', ']'.
namespace {

using testing_support::TempFolder;

class PrivateProfileTest : public ::testing::Test {
protected:
    TempFolder folder{"profile"};
    std::string path = folder.File("tesvo_cc.ini");

    std::string Read(const std::string& section, const std::string& key) const {
        return platform::ReadProfileString(section, key, "", platform::kWholeValue, path);
    }
};

struct ReadCase {
    const char* name;
    const char* file;
    const char* section;
    const char* key;
    const char* expected;
};

class ProfileReadCases : public PrivateProfileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ProfileReadCases, ReadsAsTheWindowsFunctions) {
    folder.Write("tesvo_cc.ini", GetParam().file);
    EXPECT_EQ(Read(GetParam().section, GetParam().key), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileReadCases,
    ::testing::Values(
        ReadCase{"header_without_bracket", "[S   \r\nK=1\r\n", "S", "K", "1"},
        ReadCase{"text_after_bracket_ignored", "[S]K=0\r\nK=1\r\n", "S", "K", "1"},
        ReadCase{"name_ends_at_first_bracket", "[S]T]\r\nK=1\r\n", "S", "K", "1"},
        ReadCase{"trail_bracket_is_part_of_the_name", "[\x81\x5d]\r\nK=1\r\n", "\x81\x5d", "K", "1"},
        ReadCase{"trail_bracket_is_not_the_end", "[\x81\x5d]\r\nK=1\r\n", "\x81", "K", ""},
        ReadCase{"trail_letter_not_folded", "[S]\r\n\x81\x41=1\r\n", "S", "\x81\x61", ""},
        ReadCase{"trail_letter_exact", "[S]\r\n\x81\x41=1\r\n", "S", "\x81\x41", "1"},
        ReadCase{"full_width_letters_fold", "[S]\r\n\xA3\xC1=1\r\n", "S", "\xA3\xE1", "1"},
        ReadCase{"cyrillic_letters_fold", "[S]\r\n\xA7\xA1=1\r\n", "S", "\xA7\xD1", "1"},
        ReadCase{"invalid_bytes_match_only_themselves", "[S]\r\na\xFF=1\r\n", "S", "a\xFE", ""},
        ReadCase{"vertical_tabs_are_blanks", "[S]\r\n\vK\v=\v x\t\v\r\n", "S", "K", "x"},
        ReadCase{"indented_comment", "[S]\r\n  ;K=1\r\nK=2\r\n", "S", "K", "2"},
        ReadCase{"keys_before_any_section_ignored", "K=1\r\n[S]\r\n", "S", "K", ""},
        ReadCase{"line_without_equals_is_no_key", "[S]\r\nK\r\n", "S", "K", ""},
        ReadCase{"line_without_equals_hides_no_later_key", "[S]\r\nK\r\nK=1\r\n", "S", "K", "1"}),
    [](const auto& test) { return std::string(test.param.name); });

struct WriteCase {
    const char* name;
    const char* file;
    const char* section;
    const char* key;
    const char* expected;  // the file after writing the value "2"
};

class ProfileWriteCases : public PrivateProfileTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ProfileWriteCases, WritesAsTheWindowsFunctions) {
    folder.Write("tesvo_cc.ini", GetParam().file);
    ASSERT_TRUE(platform::StoreProfileString(GetParam().section, GetParam().key, "2", path).ok());
    EXPECT_EQ(folder.Read("tesvo_cc.ini"), GetParam().expected);
    EXPECT_EQ(Read(GetParam().section, GetParam().key), "2");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWriteCases,
    ::testing::Values(
        WriteCase{"trail_letter_is_another_key", "[S]\r\n\x81\x41=1\r\n", "S", "\x81\x61",
                  "[S]\r\n\x81\x41=1\r\n\x81\x61=2\r\n"},
        WriteCase{"trail_bracket_section_found", "[\x81\x5d]\r\nK=1\r\n", "\x81\x5d", "K",
                  "[\x81\x5d]\r\nK=2\r\n"},
        WriteCase{"trail_bracket_section_gets_new_key", "[\x81\x5d]\r\nA=1\r\n", "\x81\x5d", "K",
                  "[\x81\x5d]\r\nA=1\r\nK=2\r\n"},
        WriteCase{"file_spelling_of_key_kept", "[S]\r\n  kEy = 1\r\nL=0\r\n", "S", "KEY",
                  "[S]\r\n  kEy=2\r\nL=0\r\n"},
        WriteCase{"new_key_before_trailing_comments", "[S]\r\nA=1\r\n; about T\r\n\r\n[T]\r\nB=1\r\n", "S",
                  "K", "[S]\r\nA=1\r\nK=2\r\n; about T\r\n\r\n[T]\r\nB=1\r\n"},
        WriteCase{"new_key_after_header_of_comment_only_section", "[S]\r\n; note\r\n", "S", "K",
                  "[S]\r\nK=2\r\n; note\r\n"},
        WriteCase{"header_without_bracket_is_the_section", "[S\r\nA=1\r\n", "S", "K", "[S\r\nA=1\r\nK=2\r\n"},
        WriteCase{"last_line_replaced_gets_a_line_end", "[S]\r\nK=1", "S", "K", "[S]\r\nK=2\r\n"},
        WriteCase{"key_after_last_line_without_line_end", "[S]\r\nA=1", "S", "K", "[S]\r\nA=1\r\nK=2\r\n"},
        WriteCase{"header_as_last_line_without_line_end", "[S]", "S", "K", "[S]\r\nK=2\r\n"},
        WriteCase{"lf_line_end_of_replaced_line_kept", "[S]\nK=1\nL=0\n", "S", "K", "[S]\nK=2\nL=0\n"},
        WriteCase{"line_without_equals_is_kept_and_no_key", "[S]\r\nA=1\r\nK\r\n", "S", "K",
                  "[S]\r\nA=1\r\nK=2\r\nK\r\n"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(PrivateProfileTest, RepeatedWritesIntoADoubleByteSectionKeepOneCopy) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(platform::StoreProfileString("\x81\x5d", "K", std::to_string(i), path).ok());
    }
    EXPECT_EQ(folder.Read("tesvo_cc.ini"), "[\x81\x5d]\r\nK=2\r\n");
}

// A file with a UTF-16 byte-order mark is read as UTF-16 and written back as UTF-16, its mark and
// every character the code page cannot hold kept.
TEST_F(PrivateProfileTest, Utf16FilesStayUtf16) {
    for (const bool big : {false, true}) {
        const std::string mark = big ? "\xFE\xFF" : "\xFF\xFE";
        const auto utf16 = [&](std::string_view utf8) { return mark + common::Utf8ToUtf16(utf8, big); };
        folder.Write("tesvo_cc.ini", utf16("[S]\r\nK=白名单\r\nN=한국어봇\r\n"));
        EXPECT_EQ(Read("S", "K"), "\xB0\xD7\xC3\xFB\xB5\xA5");
        EXPECT_EQ(Read("S", "N"), "????");  // what the code page cannot hold, as the ANSI read gives it
        ASSERT_TRUE(platform::StoreProfileString("S", "K", "\xB0\xD7", path).ok());
        ASSERT_TRUE(platform::StoreProfileString("T", "X", "1", path).ok());
        EXPECT_EQ(folder.Read("tesvo_cc.ini"), utf16("[S]\r\nK=白\r\nN=한국어봇\r\n[T]\r\nX=1\r\n")) << big;
    }
}

// Only a regular file of one name is read or written; a pipe never blocks and a device is never
// read.
TEST_F(PrivateProfileTest, AnythingButARegularFileOfOneNameIsRefused) {
    folder.Write("real.ini", "[S]\r\nK=1\r\n");
    const struct {
        const char* kind;
        std::function<int()> make;
        const char* why;
    } kinds[] = {
        {"fifo", [&] { return mkfifo(path.c_str(), 0600); }, "不是普通文件"},
        {"link_to_dev_zero", [&] { return symlink("/dev/zero", path.c_str()); }, "不是普通文件"},
        {"link_to_regular_file", [&] { return symlink(folder.File("real.ini").c_str(), path.c_str()); },
         "不是普通文件"},
        {"hard_link_to_regular_file", [&] { return link(folder.File("real.ini").c_str(), path.c_str()); },
         "硬链接"},
        {"folder", [&] { return mkdir(path.c_str(), 0700); }, "不是普通文件"},
    };
    for (const auto& [kind, make, why] : kinds) {
        std::filesystem::remove(path);
        ASSERT_EQ(make(), 0) << kind;
        EXPECT_EQ(Read("S", "K"), "") << kind;
        const common::Status check = platform::CheckProfileFile(path);
        ASSERT_FALSE(check.ok()) << kind;
        EXPECT_NE(check.failure().description.find(why), std::string::npos)
            << kind << ": " << check.failure().description;
        EXPECT_FALSE(platform::StoreProfileString("S", "K", "2", path).ok()) << kind;
    }
    EXPECT_EQ(folder.Read("real.ini"), "[S]\r\nK=1\r\n");
    std::filesystem::remove(path);
    EXPECT_TRUE(platform::CheckProfileFile(path).ok());  // a missing file is no fault
}

TEST_F(PrivateProfileTest, AFileBeyondTheBoundIsNeitherReadNorReplaced) {
    const std::string big = "[S]\r\nK=1\r\n; " + std::string(16 * 1024 * 1024, 'x') + "\r\n";
    folder.Write("tesvo_cc.ini", big);
    EXPECT_EQ(Read("S", "K"), "");
    EXPECT_FALSE(platform::CheckProfileFile(path).ok());
    EXPECT_FALSE(platform::StoreProfileString("S", "K", "2", path).ok());
    EXPECT_EQ(std::filesystem::file_size(path), big.size());

    folder.Write("tesvo_cc.ini", "[S]\r\n");
    EXPECT_FALSE(platform::StoreProfileString("S", "K", std::string(16 * 1024 * 1024, 'y'), path).ok());
    EXPECT_EQ(folder.Read("tesvo_cc.ini"), "[S]\r\n");
}

}  // namespace
