#include <gtest/gtest.h>

#include <random>
#include <string>

#include "config/ListText.h"
#include "config/LogDocument.h"

namespace {

using config::CountListEntries;
using config::ListTextToStored;
using config::StoredToListText;
using config::TrimListText;

struct ListCase {
    const char* box;
    const char* stored;
    std::size_t count;
};

TEST(ListText, StoresAndCountsAsTheBoxesDo) {
    const ListCase cases[] = {
        {"", "", 0},
        {"  127.0.0.1\r\na\r\n\r\n", "127.0.0.1,a", 2},
        // The blanks are not at the start when blanks are removed, so they stay.
        {"\r\n  127.0.0.1", "  127.0.0.1", 1},
        {"\t\r\nx", ",x", 1},
        {"x\t", "x", 1},
        {"baidu+spider", "baidu+spider", 1},
        {"a\r\n\r\nb", "a,,b", 2},
        {"  \r\n  ", "", 0},
        {"\t\t", "", 0},
        // A tab, a blank and a tab keep the blank: one entry.
        {"\t \t", " ", 0},
        {"a\r\n\t", "a,", 1},
        {"\r\n\r\n\r\r\n\tx", "x", 1},
        {"x\n y", "x\n y", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ListTextToStored(c.box), c.stored) << c.box;
        EXPECT_EQ(CountListEntries(c.box), c.count) << c.box;
    }
}

TEST(ListText, TrimRunsEachStepOnce) {
    EXPECT_EQ(TrimListText("\t\r\nx"), "\r\nx");
    EXPECT_EQ(TrimListText(" \r\n\r\n\n\t x \t\n\r\r\n"), " x ");
    EXPECT_EQ(TrimListText("\n\r\nx"), "\r\nx");
}

TEST(ListText, StoredCommasBecomeLines) {
    EXPECT_EQ(StoredToListText("a,b,,c"), "a\r\nb\r\n\r\nc");
    EXPECT_EQ(CountListEntries(StoredToListText("a,b,,c")), 3u);
    EXPECT_EQ(StoredToListText(""), "");
}

// The document's running count must equal counting the whole text, whatever was typed.
TEST(LogDocument, EntryCountFollowsEveryEdit) {
    std::mt19937 random(7);
    const std::string alphabet[] = {" ", "\t", "\n", "\r", "\r\n", "a", "\xD6\xD0", "  "};
    for (int round = 0; round < 300; ++round) {
        config::LogDocument doc;
        if (round % 3 == 0) {
            doc.AppendLines("x\r\n \r\n\t\r\n");
        }
        for (int step = 0; step < 12; ++step) {
            const std::size_t line = random() % doc.LineCount();
            const std::size_t column = doc.Line(line).empty() ? 0 : random() % (doc.Line(line).size() + 1);
            // Never split a double-byte character.
            const config::TextPosition at{line,
                                          column - (column % 2 == 1 && doc.Line(line)[column - 1] == '\xD6')};
            if (random() % 4 == 0) {
                doc.Erase(at, {doc.LineCount() > line + 1 ? line + 1 : line, 0});
            } else {
                std::string text;
                for (int k = random() % 4; k >= 0; --k) {
                    text += alphabet[random() % std::size(alphabet)];
                }
                doc.Insert(at, text);
            }
            ASSERT_EQ(doc.EntryCount(), CountListEntries(doc.Text())) << doc.Text();
            // A CR LF that an edit brings together breaks the line, as it would on the next load.
            for (std::size_t i = 0; i < doc.LineCount(); ++i) {
                ASSERT_EQ(doc.Line(i).find("\r\n"), std::string_view::npos) << doc.Text();
            }
        }
    }
}

TEST(LogDocument, EditsJoinAndSplitLines) {
    config::LogDocument doc;
    doc.AppendLines("first\r\nsecond\r\n");
    EXPECT_EQ(doc.LineCount(), 3u);
    EXPECT_EQ(doc.Text(), "first\r\nsecond\r\n");
    const auto end = doc.Insert({0, 5}, " line\r\nnew");
    EXPECT_EQ(end, (config::TextPosition{1, 3}));
    EXPECT_EQ(doc.Text(), "first line\r\nnew\r\nsecond\r\n");
    doc.Erase({1, 3}, {0, 5});
    EXPECT_EQ(doc.Text(), "first\r\nsecond\r\n");
    EXPECT_EQ(doc.Slice({0, 2}, {1, 3}), "rst\r\nsec");
    // A lone CR stays in its line, as the file held it.
    doc.Insert({2, 0}, "a\rb");
    EXPECT_EQ(doc.Text(), "first\r\nsecond\r\na\rb");
    EXPECT_EQ(doc.EntryCount(), 3u);
    doc.Clear();
    EXPECT_EQ(doc.Text(), "");
    EXPECT_EQ(doc.EntryCount(), 0u);
}

// An edit that puts a lone CR next to a lone LF makes a line break, and the caret goes to the start
// of the line after it.
TEST(LogDocument, ALoneCrMeetingALoneLfBreaksTheLine) {
    struct Case {
        const char* what;
        std::string text;
        config::TextPosition from;
        std::string typed;  // inserted at `from`; when empty, `from` to `to` is erased
        config::TextPosition to;
        std::string expected;
    };
    const Case cases[] = {
        {"a LF typed after a CR", "a\rb\r\n", {0, 2}, "\n", {}, "a\r\nb\r\n"},
        {"a CR typed before a LF", "a\nb\r\n", {0, 1}, "x\r", {}, "ax\r\nb\r\n"},
        {"a character between them erased", "a\rX\nb\r\n", {0, 2}, "", {0, 3}, "a\r\nb\r\n"},
        {"the line break between them erased", "a\r\r\n\nb\r\n", {0, 2}, "", {1, 0}, "a\r\nb\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        config::LogDocument doc;
        doc.AppendLines(c.text);
        const config::TextPosition at =
            c.typed.empty() ? doc.Erase(c.from, c.to) : doc.Insert(c.from, c.typed);
        EXPECT_EQ(doc.Text(), c.expected);
        EXPECT_EQ(doc.LineCount(), 3u);
        EXPECT_EQ(at, (config::TextPosition{1, 0}));
        EXPECT_EQ(doc.EntryCount(), 2u);
    }
}

}  // namespace
