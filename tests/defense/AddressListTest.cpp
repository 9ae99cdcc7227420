/*
 * Tests ParseAddress and AddressList. ParseAddress must give the same value for equivalent
 * spellings and reject malformed text. An AddressList is filled by Add, which refuses bad entries
 * and any that cover the whole space. Compile then merges overlapping and touching ranges, so that
 * Ranges and Contains see the merged set. Each test builds a fresh list and calls Compile before
 * Contains.
 */
#include "defense/AddressList.h"

#include <gtest/gtest.h>

namespace {

using defense::AddressList;
using defense::ParseAddress;

struct ParseCase {
    const char* text;
    const char* same;  // another spelling of the same address, or nullptr when invalid
};

TEST(ParseAddress, ReadsIpv4AndIpv6Spellings) {
    // An IPv4 address equals its IPv4-mapped IPv6 form, so both families share one value. Blanks
    // around the text, a zone after %, and square brackets are accepted. Octets above 255, a
    // five-digit part, a second ::, more than eight groups and names are refused.
    const ParseCase cases[] = {
        {"192.0.2.7", "::ffff:192.0.2.7"},
        {" 192.0.2.7 ", "::ffff:c000:207"},
        {"2001:db8::1", "2001:0db8:0:0:0:0:0:1"},
        {"::1", "0:0:0:0:0:0:0:1"},
        {"::", "0::0"},
        {"1::", "1:0:0:0:0:0:0:0"},
        {"fe80::1%eth0", "fe80::1"},
        {"[2001:db8::5]", "2001:db8::5"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"::ffff:10.0.0.1", "10.0.0.1"},
        {"256.0.0.1", nullptr},
        {"1.2.3", nullptr},
        {"1.2.3.4.5", nullptr},
        {"1..2.3", nullptr},
        {"01234.1.1.1", nullptr},
        {"-1.2.3.4", nullptr},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1::2::3", nullptr},
        {":1::", nullptr},
        {"1:", nullptr},
        {"12345::", nullptr},
        {"g::1", nullptr},
        {"::1.2.3.4:5", nullptr},
        {"", nullptr},
        {"localhost", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = ParseAddress(c.text);
        if (c.same == nullptr) {
            EXPECT_FALSE(parsed.has_value());
        } else {
            ASSERT_TRUE(parsed.has_value());
            // value() on the second spelling throws if it fails to parse, so a bad row fails the
            // test rather than comparing against nothing.
            EXPECT_EQ(*parsed, ParseAddress(c.same).value());
        }
    }
}

struct ListCase {
    const char* entry;
    std::vector<const char*> inside;
    std::vector<const char*> outside;
};

TEST(AddressList, EverySyntaxCoversExactlyItsAddresses) {
    const ListCase cases[] = {
        {"192.0.2.7", {"192.0.2.7"}, {"192.0.2.6", "192.0.2.8", "::192.0.2.7"}},
        {"192.0.2.0/24", {"192.0.2.0", "192.0.2.255"}, {"192.0.1.255", "192.0.3.0"}},
        {"10.0.0.0/8", {"10.255.255.255"}, {"11.0.0.0", "9.255.255.255"}},
        {"192.0.2.5/32", {"192.0.2.5"}, {"192.0.2.4", "192.0.2.6"}},
        {"192.0.2.*", {"192.0.2.0", "192.0.2.255"}, {"192.0.3.0"}},
        {"172.16.*.*", {"172.16.0.0", "172.16.255.255"}, {"172.17.0.0"}},
        {"192.0.2.10-192.0.2.20", {"192.0.2.10", "192.0.2.15", "192.0.2.20"}, {"192.0.2.9", "192.0.2.21"}},
        {"192.0.2.10 - 20", {"192.0.2.10", "192.0.2.20"}, {"192.0.2.21"}},
        {"192.0.2.250-192.0.3.5", {"192.0.2.255", "192.0.3.0"}, {"192.0.3.6"}},
        {"2001:db8::/32",
         {"2001:db8::", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"},
         {"2001:db9::", "192.0.2.1"}},
        {"2001:db8::1-2001:db8::ff", {"2001:db8::80"}, {"2001:db8::100"}},
        {"::1", {"::1"}, {"127.0.0.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        AddressList list;
        ASSERT_TRUE(list.Add(c.entry));
        list.Compile();
        for (const char* a : c.inside) {
            EXPECT_TRUE(list.Contains(ParseAddress(a).value())) << a;
        }
        for (const char* a : c.outside) {
            EXPECT_FALSE(list.Contains(ParseAddress(a).value())) << a;
        }
    }
}

TEST(AddressList, RefusesEntriesThatAreNoAddressesOrCoverEverything) {
    // Refused: text that is no address, * before a fixed octet, entries covering everything,
    // prefixes past 32 or 128 bits, reversed or mixed-family ranges, a short end above 255, and a
    // missing prefix or range end.
    for (const char* bad : {"", "abc", "192.0.2.*.1", "192.*.2.1", "*.*.*.*", "0.0.0.0/0", "::/0",
                            "192.0.2.0/33", "2001:db8::/129", "192.0.2.20-192.0.2.10", "192.0.2.1-::5",
                            "192.0.2.1-300", "1.2.3.4/", "/24", "192.0.2.1/-1", "1.2.3.4-"}) {
        AddressList list;
        EXPECT_FALSE(list.Add(bad)) << bad;
        // A refused Add must leave nothing behind in the list.
        EXPECT_TRUE(list.Empty()) << bad;
    }
}

TEST(AddressList, OverlappingAndTouchingRangesMergeAndStillMatch) {
    AddressList list;
    for (const char* e : {"10.0.0.0/24", "10.0.0.128-10.0.1.10", "10.0.1.11", "10.0.0.5", "10.0.3.*",
                          "2001:db8::/64", "2001:db8::1"}) {
        ASSERT_TRUE(list.Add(e)) << e;
    }
    list.Compile();
    ASSERT_EQ(list.Ranges().size(), 3u);  // 10.0.0.0-10.0.1.11, 10.0.3.*, the IPv6 block
    EXPECT_TRUE(list.Contains(ParseAddress("10.0.1.11").value()));
    EXPECT_FALSE(list.Contains(ParseAddress("10.0.1.12").value()));
    EXPECT_FALSE(list.Contains(ParseAddress("10.0.2.1").value()));
    EXPECT_TRUE(list.Contains(ParseAddress("10.0.3.200").value()));
    EXPECT_TRUE(list.Contains(ParseAddress("2001:db8::ffff").value()));
}

TEST(AddressList, EmptyListHoldsNothingAndTheLastAddressMerges) {
    AddressList list;
    // Compile on an empty list is allowed, and Contains then answers false.
    list.Compile();
    EXPECT_FALSE(list.Contains(ParseAddress("::").value()));
    // This range ends at the highest IPv6 address, which has no next address to touch. The /124
    // lies inside it, so the two merge into one range.
    ASSERT_TRUE(list.Add("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"));
    ASSERT_TRUE(list.Add("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fff0/124"));
    list.Compile();
    EXPECT_EQ(list.Ranges().size(), 1u);
    EXPECT_TRUE(list.Contains(ParseAddress("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff").value()));
}

}  // namespace
