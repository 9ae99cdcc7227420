#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "defense/TextMatch.h"

namespace defense {
namespace {

// The byte-at-a-time meaning of ContainsNoCase, to hold the chunked search to.
bool ContainsNoCaseSlowly(std::string_view text, std::string_view lowerNeedle) {
    for (std::size_t at = 0; at + lowerNeedle.size() <= text.size(); ++at) {
        if (StartsWithNoCase(text.substr(at), lowerNeedle)) {
            return true;
        }
    }
    return false;
}

// The byte-at-a-time meaning of IsPlainPath.
bool IsPlainPathSlowly(std::string_view path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' ||
            (path[i] == '/' && i + 1 < path.size() && (path[i + 1] == '/' || path[i + 1] == '.'))) {
            return false;
        }
    }
    return true;
}

TEST(TextMatch, APathIsPlainWithoutEscapesDoubledSlashesOrDotSegments) {
    struct Case {
        std::string_view path;
        bool plain;
    } const cases[] = {
        {"/index.php", true},
        {"/news/2024/a-long-article-name.php", true},
        {"/a.php/", true},
        {"/a%2ephp", false},
        {"//a.php", false},
        {"/x/../a.php", false},
        {"/x/./a.php", false},
        {"/.well-known/x", false},
        {"/0123456789abcd/.php", false},  // the slash is a chunk's last byte
        {"/0123456789abcdefghijklmnopqrst/", true},
        {"/0123456789abcdefghijklmnopqrs//", false},  // in the last chunk only
        {"/0123456789abcdefghijklmnopqrs%", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPlainPath(c.path), c.plain) << c.path;
    }
    std::mt19937 random(11);
    const std::string alphabet = "/.%ab";
    for (int round = 0; round < 20000; ++round) {
        std::string path = "/";
        for (std::size_t n = random() % 60; n > 0; --n) {
            path += alphabet[random() % 5 < 2 ? random() % alphabet.size() : 3 + random() % 2];
        }
        EXPECT_EQ(IsPlainPath(path), IsPlainPathSlowly(path)) << path;
    }
}

TEST(TextMatch, ContainsNoCaseFindsTheNeedleWhereverItLies) {
    struct Case {
        std::string_view text;
        std::string_view needle;
        bool found;
    } const cases[] = {
        {"Mozilla/5.0 (compatible; Baiduspider/2.0)", "baidu", true},
        {"curl/7.88.1", "baidu", false},
        {"BAIDU", "baidu", true},
        {"baid", "baidu", false},
        {"0123456789abcdefBAIDU", "baidu", true},  // just past a whole chunk
        {"0123456789abcdBAIDU", "baidu", true},    // across the chunk's end
        {"0123456789abcdefghijkBaidU", "baidu", true},
        {"0123456789abcdefghijkbaidX", "baidu", false},
        {"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "baidu", false},
        {"xxxxxxxxxxxxxxxxxxxx", "", true},
        {"a\x02"
         "cdefghijklmnopqrs",
         "\x22"
         "c",
         false},  // a control byte is no capital
        {"a\x42"
         "cdefghijklmnopqrs",
         "bc", true},
        {"xxxxxxxxxxxxxxxxx@idu", "`idu", false},  // '@' is not the capital of '`'
        {"xxxxxxxxxxxxxxxxx\xc8\xd9", "\xc8\xd9", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContainsNoCase(c.text, c.needle), c.found) << c.text << " / " << c.needle;
    }
}

// Every length around the 16-byte chunks, needles at every place and in both cases, and bytes
// next to the letters ('@', '[', '`', '{') and above 0x7f.
TEST(TextMatch, ContainsNoCaseAgreesWithTheByteWiseSearch) {
    std::mt19937 random(7);
    const std::string alphabet = "aAbBzZ@[`{0\x80\xc1";
    const auto pick = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) {
            s += alphabet[random() % alphabet.size()];
        }
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string text = pick(random() % 70);
        std::string needle = common::LowerAscii(pick(1 + random() % 3));
        EXPECT_EQ(ContainsNoCase(text, needle), ContainsNoCaseSlowly(text, needle))
            << text << " / " << needle;
    }
}

}  // namespace
}  // namespace defense
