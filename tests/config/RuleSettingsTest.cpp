#include <gtest/gtest.h>

#include "config/RuleSettings.h"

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

}  // namespace
