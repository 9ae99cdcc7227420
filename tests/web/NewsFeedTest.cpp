#include <gtest/gtest.h>

#include "web/NewsFeed.h"

namespace {

using web::NewsItem;
using Kind = web::NewsLabelUpdate::Kind;

std::string Record(const std::string& url, const std::string& title, const std::string& time) {
    return "news_url=" + url + "|news_title=" + title + "|news_addtime=" + time + "|";
}

// A news time `days` days before `now`, in the service's form.
std::string DaysAgo(std::time_t now, int days) {
    const std::time_t then = now - static_cast<std::time_t>(days) * 86400;
    std::tm local{};
    localtime_r(&then, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::vector<NewsItem> Parse(const std::string& reply) {
    auto items = web::ParseNews(reply);
    EXPECT_TRUE(items.ok()) << reply;
    return items.ok() ? *items : std::vector<NewsItem>{};
}

TEST(ParseNews, ReadsRecordsAfterALeadingPiece) {
    const auto items = Parse("##" + Record("http://a/1", "A", "2010-5-13 10:00:00") + "##" +
                             Record("http://a/2", "B", "2010-5-1 09:00:00"));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].url, "http://a/1");
    EXPECT_EQ(items[0].title, "¤ A");
    EXPECT_EQ(items[0].time, "2010-5-13 10:00:00");
    EXPECT_EQ(items[1].title, "¤ B");
}

TEST(ParseNews, ExaminesOnlyTheFirstSixPieces) {
    std::string eight;
    std::string six;
    for (int i = 0; i < 8; ++i) {
        eight += "##" + Record("u" + std::to_string(i), "t", "d");
        if (i < 6) {
            six += (i == 0 ? "" : "##") + Record("u" + std::to_string(i), "t", "d");
        }
    }
    const auto fromEight = Parse(eight);
    ASSERT_EQ(fromEight.size(), 5u);  // pieces 1 to 5
    EXPECT_EQ(fromEight.front().url, "u0");
    EXPECT_EQ(fromEight.back().url, "u4");
    EXPECT_EQ(Parse(six).size(), 6u);  // no leading piece: pieces 0 to 5 are all records
}

TEST(ParseNews, KeysInAnyOrderCaseSensitiveValuesEndAtBarKeyOrPieceEnd) {
    const auto reordered = Parse("##news_title=T|news_url=U|news_addtime=2010-5-1 1:00");
    ASSERT_EQ(reordered.size(), 1u);
    EXPECT_EQ(reordered[0].url, "U");
    EXPECT_EQ(reordered[0].time, "2010-5-1 1:00");  // to the end of the piece

    const auto capitals = Parse("##NEWS_URL=U|news_title=T|news_addtime=D|");
    ASSERT_EQ(capitals.size(), 1u);
    EXPECT_EQ(capitals[0].url, "");  // not a record: the one empty item
    EXPECT_EQ(capitals[0].title, "");

    EXPECT_EQ(web::KeyValue("news_url=a news_url=b|", "news_url="), "a ");
    EXPECT_EQ(web::KeyValue("x news_url=", "news_url="), "");
}

TEST(ParseNews, AFirstRecordWithoutUrlIsOverwritten) {
    const auto items = Parse("##" + Record("", "gone", "d") + "##" + Record("u", "kept", "d") + "##" +
                             Record("", "empty url", "d"));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].title, "¤ kept");
    EXPECT_EQ(items[1].title, "¤ empty url");
}

TEST(ParseNews, MoreThan255SeparatorsFail) {
    std::string reply = Record("u", "t", "d");
    for (int i = 0; i < 255; ++i) {
        reply += "##";
    }
    EXPECT_TRUE(web::ParseNews(reply).ok());
    EXPECT_FALSE(web::ParseNews(reply + "##").ok());
    EXPECT_FALSE(web::ParseNews(std::string(100000, '#')).ok());
}

TEST(NewsDisplay, CaptionsTooltipsAndHiddenLabels) {
    const std::time_t now = std::time(nullptr);
    const std::string eighteen = "一二三四五六七八九十一二三四五六七八";
    const auto items = Parse("##" + Record("u", eighteen, "2010-5-13 10:00:00") + "##" +
                             Record("u", eighteen + "九", "2010-5-1 09:00:00"));
    const auto updates = web::PlanNewsDisplay(items, now);
    ASSERT_EQ(updates.size(), 5u);
    EXPECT_EQ(updates[0].kind, Kind::Full);
    EXPECT_EQ(updates[0].caption, "¤ " + eighteen);  // 20 characters, whole
    EXPECT_EQ(updates[0].tooltip, " " + eighteen + " [2010-5-13]");
    EXPECT_FALSE(updates[0].red);  // long ago
    EXPECT_EQ(updates[1].caption, "¤ " + eighteen + "...");
    EXPECT_EQ(updates[1].tooltip, " " + eighteen + "九 [2010-5-1]");
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(updates[static_cast<std::size_t>(i)].kind, Kind::Hide);
    }
}

TEST(NewsDisplay, AnEmptyTimeEndsTheDisplayAtItsLabel) {
    const std::time_t now = std::time(nullptr);
    const auto noRecord = web::PlanNewsDisplay(Parse("<html>error</html>"), now);
    ASSERT_EQ(noRecord.size(), 1u);
    EXPECT_EQ(noRecord[0].kind, Kind::CaptionOnly);
    EXPECT_EQ(noRecord[0].caption, "");

    const auto stopped = web::PlanNewsDisplay(Parse("##" + Record("u", "A", "2010-5-1 1:00") + "##" +
                                                    Record("u", "B", "") + "##" + Record("u", "C", "d")),
                                              now);
    ASSERT_EQ(stopped.size(), 2u);
    EXPECT_EQ(stopped[1].kind, Kind::CaptionOnly);
    EXPECT_EQ(stopped[1].caption, "¤ B");
}

TEST(NewsDisplay, OnlyARecentFirstItemIsRed) {
    const std::time_t now = std::time(nullptr);
    const auto recent = web::PlanNewsDisplay(
        Parse("##" + Record("u", "A", DaysAgo(now, 3)) + "##" + Record("u", "B", DaysAgo(now, 1))), now);
    EXPECT_TRUE(recent[0].red);
    EXPECT_FALSE(recent[1].red);  // only the first item is ever red
    const auto old = web::PlanNewsDisplay(Parse("##" + Record("u", "A", DaysAgo(now, 10))), now);
    EXPECT_FALSE(old[0].red);
}

TEST(NewsTime, RecentMeansWithinSevenCalendarDays) {
    const std::time_t now = std::time(nullptr);
    EXPECT_TRUE(web::IsRecent(DaysAgo(now, 0), now));
    EXPECT_TRUE(web::IsRecent(DaysAgo(now, 6), now));
    EXPECT_FALSE(web::IsRecent(DaysAgo(now, 8), now));
    for (const char* unreadable : {"", "昨天", "2010-13-01", "2010-2-30 1:00", "2010-5-1 25:00",
                                   "2010-5-1 1:00 x", "99999999999999999999-1-1"}) {
        EXPECT_EQ(web::ReadNewsTime(unreadable), std::nullopt) << unreadable;
        EXPECT_FALSE(web::IsRecent(unreadable, now)) << unreadable;
    }
    for (const char* readable :
         {"2010-5-13", "2010/5/13 10:00", "2010-05-13 10:00:00", " 2010-5-13 9:05:07 "}) {
        EXPECT_NE(web::ReadNewsTime(readable), std::nullopt) << readable;
    }
}

TEST(NewsHover, HoveredLabelRedRecentFirstRedOthersGreen) {
    const std::time_t now = std::time(nullptr);
    std::string five;
    for (int i = 0; i < 5; ++i) {
        five += "##" + Record("u", "t", DaysAgo(now, i == 0 ? 1 : 30));
    }
    const std::optional<std::vector<NewsItem>> items = Parse(five);
    const auto colours = web::PlanHoverColours(items, 2, now);
    EXPECT_EQ(colours.red, (std::array<bool, 5>{true, false, true, false, false}));
    EXPECT_FALSE(colours.failure);

    // Missing items cannot be tested: they count as red and the failure is told.
    const std::optional<std::vector<NewsItem>> two =
        Parse("##" + Record("u", "t", DaysAgo(now, 30)) + "##" + Record("u", "t", "d"));
    const auto partial = web::PlanHoverColours(two, 1, now);
    EXPECT_EQ(partial.red, (std::array<bool, 5>{false, true, true, true, true}));
    EXPECT_TRUE(partial.failure);
    EXPECT_TRUE(web::PlanHoverColours(std::nullopt, 0, now).failure);
}

TEST(NewsLinks, OnlyWebAddressesAreOpened) {
    for (const char* address : {"http://www.tesvo.example/n/1.html", "https://x/", "HTTP://X/y"}) {
        EXPECT_TRUE(web::IsOpenableAddress(address)) << address;
    }
    for (const char* address :
         {"", "http://", "file:///etc/passwd", "C:\\Windows\\system32\\cmd.exe", "javascript:alert(1)",
          "mailto:a@b", "/usr/bin/xterm", "ftp://x/", "http://x/\n--evil", " http://x/", "httpx://y"}) {
        EXPECT_FALSE(web::IsOpenableAddress(address)) << address;
    }
}

}  // namespace
