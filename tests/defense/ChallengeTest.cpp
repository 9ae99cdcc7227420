// Passes of the challenge and IPv6 prefixes in the engine, on the table the server uses; the
// passes' secret file on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "defense/AddressList.h"
#include "defense/Engine.h"
#include "defense/PassSecretFile.h"
#include "defense/SharedTable.h"
#include "support/TempFolder.h"

namespace {

using namespace defense;

constexpr std::int64_t kNoon = 1'800'000'000;  // wall-clock seconds of the tests' requests

// Bytes are seed, seed + 7, seed + 14 and so on, wrapping at 256, so the seeds used here (1, 2, 9)
// give different secrets.
PassSecret TestSecret(unsigned char seed) {
    std::array<unsigned char, PassSecret::kBytes> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(seed + i * 7);
    }
    return PassSecret::FromBytes(bytes);
}

// Dereferences without a check, so it is only given spellings the tests know to be valid.
ClientAddress Address(const char* text) {
    return *ParseAddress(text);
}

std::string Text(const PassText& pass) {
    return std::string(pass.data(), pass.size());
}

// The tag is HMAC-SHA256 (as the README says, so another implementation can check passes): the
// value below is Python's hmac.new(bytes(range(32)), prefix + time + id, sha256), each number
// little-endian, cut to 16 bytes.
TEST(Pass, TheTagIsHmacSha256OfPrefixTimeAndId) {
    std::array<unsigned char, PassSecret::kBytes> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i);
    }
    // The expected pass is 64 lower-case hex characters; the "upper case" row below shows that no
    // other case is accepted.
    EXPECT_EQ(Text(MakePass(PassSecret::FromBytes(bytes), Address("192.0.2.7"), 1'800'000'000,
                            0x0123456789abcdefULL)),
              "000000006b49d2000123456789abcdefcf4f11a9de0178b6d34d88d3d0f66444");
}

TEST(Pass, OnlyAnUnexpiredPassOfThisSecretForThisPrefixCounts) {
    const PassSecret secret = TestSecret(1);
    const ClientAddress here = Address("192.0.2.7");
    const std::string good = Text(MakePass(secret, here, kNoon, 42));
    std::string forged = good;
    // Changes the character at index 40 to another hex digit, so the text keeps its form but no
    // longer matches its secret.
    forged[40] = forged[40] == 'a' ? 'b' : 'a';
    std::string upper = good;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    struct Case {
        const char* what;
        PassSecret secret;
        std::string text;
        ClientAddress prefix;
        std::int64_t now;
        bool valid;
    };
    // The lifetime passed below is 3600 s: kNoon + 3599 is valid and kNoon + 3600 is not. A pass
    // stamped up to 60 s after the checking clock still counts (now = kNoon − 60), and one stamped
    // 61 s after does not.
    const Case cases[] = {
        {"fresh", secret, good, here, kNoon, true},
        {"just before it expires", secret, good, here, kNoon + 3599, true},
        {"expired", secret, good, here, kNoon + 3600, false},
        {"issued a little later by another server's clock", secret, good, here, kNoon - 60, true},
        {"issued far in the future", secret, good, here, kNoon - 61, false},
        {"another address", secret, good, Address("192.0.2.8"), kNoon, false},
        {"another secret", TestSecret(2), good, here, kNoon, false},
        {"forged tag", secret, forged, here, kNoon, false},
        {"upper case", secret, upper, here, kNoon, false},
        {"cut short", secret, good.substr(0, 63), here, kNoon, false},
        {"one more digit", secret, good + "0", here, kNoon, false},
        {"empty", secret, "", here, kNoon, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckPass(c.secret, c.text, c.prefix, c.now, 3600).has_value(), c.valid) << c.what;
    }
    // Each pass is its own client, and never an address: its key lies in the reserved 0100::/8.
    const auto a = CheckPass(secret, good, here, kNoon, 3600);
    // The two passes differ only in their id, 42 and 43, yet give different keys.
    const auto b = CheckPass(secret, Text(MakePass(secret, here, kNoon, 43)), here, kNoon, 3600);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->bytes[0], 0x01);
}

TEST(Pass, CookieValueFindsTheNamedCookieOnly) {
    EXPECT_EQ(CookieValue("a=1; tesvo_pass=abc; b=2", "tesvo_pass"), "abc");
    EXPECT_EQ(CookieValue("tesvo_pass=abc", "tesvo_pass"), "abc");
    // Names match whole: xtesvo_pass and tesvo_passx are skipped, and the blank after def is
    // dropped.
    EXPECT_EQ(CookieValue("xtesvo_pass=abc;tesvo_pass=def ", "tesvo_pass"), "def");
    EXPECT_EQ(CookieValue("tesvo_passx=abc", "tesvo_pass"), "");
    EXPECT_EQ(CookieValue("", "tesvo_pass"), "");
}

// The base settings of every engine test. With them, the third request from one address at one
// moment is over the limit, and an address gets at most three passes a minute, as the tests below
// show.
std::map<std::string, std::string> Keys() {
    return {{"IsTesvoCom", "1"},          {"CCServerPower", "2"},   {"CCMaxIpHits", "100"},
            {"CCRefuseSeconds", "60"},    {"CCWholeTypeFlag", "1"}, {"CCChallengeFlag", "1"},
            {"CCChallengePerMinute", "3"}};
}

// Keeps each record as "address (counted key)", so tests can see whether the address, a prefix or
// a block was locked.
class LogList : public LogSink {
public:
    void Write(const LogRecord& r) override {
        records.push_back(std::string(r.address) + " (" + std::string(r.counted) + ")");
    }
    std::vector<std::string> records;
};

class ChallengeTest : public ::testing::Test {
protected:
    // Declared before `store` so the bytes exist when the table is created over them; value() is
    // taken without a check.
    std::vector<unsigned char> block = std::vector<unsigned char>(SharedTable::BytesFor(4096));
    SharedTable store = SharedTable::Create(block.data(), block.size()).value();
    PassSecret secret = TestSecret(9);
    LogList log;
    // Replaced by each Load, but always over the same `store`, so counts and locks carry over.
    // Later tests therefore move time on or change address after reloading.
    std::unique_ptr<Engine> engine;

    void Load(const std::map<std::string, std::string>& keys, const PassSecret* withSecret) {
        // The lookup ignores the section and returns empty for missing keys; notes are discarded.
        // A null `withSecret` gives an engine that issues no passes.
        const auto loaded = CompileSettings([&keys](std::string_view, std::string_view key) {
            const auto it = keys.find(std::string(key));
            return it == keys.end() ? std::string() : it->second;
        });
        engine = std::make_unique<Engine>(loaded.settings, store, &log, nullptr, withSecret);
    }
    void SetUp() override { Load(Keys(), &secret); }

    // Sends one request and calls Finish with its verdict, as a server would after answering.
    // `now` is in milliseconds for the engine, and the wall-clock seconds follow it from kNoon, so
    // both clocks agree on when a pass expires.
    Verdict Hit(std::string_view address, Millis now, std::string_view pass = {},
                std::string_view path = "/a.php") {
        Request r;
        r.clientAddress = address;
        r.path = path;
        r.pass = pass;
        r.unixSeconds = kNoon + now / 1000;
        const Verdict v = engine->Decide(r, now);
        engine->Finish(v);
        return v;
    }
};

TEST_F(ChallengeTest, OverTheLimitABrowserGetsAPassAndThenItsOwnBudget) {
    EXPECT_EQ(Hit("192.0.2.7", 0).action, Action::Pass);
    EXPECT_EQ(Hit("192.0.2.7", 0).action, Action::Pass);
    // The third request at the same moment is over the limit and gets a 302 challenge; PassOf
    // gives the pass text issued with it.
    const Verdict challenge = Hit("192.0.2.7", 0);
    ASSERT_EQ(challenge.action, Action::Challenge);
    EXPECT_EQ(challenge.status, 302);
    const std::string pass = Text(engine->PassOf(challenge));

    // The pass holder counts apart: its own two, then it alone is locked, and refused, not
    // challenged again.
    EXPECT_EQ(Hit("192.0.2.7", 10, pass).rule, Rule::Counted);
    EXPECT_EQ(Hit("192.0.2.7", 20, pass).rule, Rule::Counted);
    // Locked, the pass holder gets 429 rather than another challenge.
    const Verdict over = Hit("192.0.2.7", 30, pass);
    EXPECT_EQ(over.action, Action::Refuse);
    EXPECT_EQ(over.status, 429);
    // Another browser behind the address gets its own pass and budget meanwhile.
    const std::string other = Text(engine->PassOf(Hit("192.0.2.7", 40)));
    EXPECT_EQ(Hit("192.0.2.7", 50, other).rule, Rule::Counted);
    // A pass of another address, and a pass that has expired, count as none.
    EXPECT_EQ(Hit("192.0.2.8", 60, pass).rule, Rule::Counted);
    EXPECT_EQ(Hit("192.0.2.8", 60, pass).rule, Rule::Counted);
    EXPECT_EQ(Hit("192.0.2.8", 60, pass).action, Action::Challenge);
    // Expired, the pass counts as none: the address's own count again, whose lock has ended.
    const std::vector<Action> expired{Hit("192.0.2.7", 3'600'000, other).action,
                                      Hit("192.0.2.7", 3'600'000, other).action,
                                      Hit("192.0.2.7", 3'600'000, other).action};
    EXPECT_EQ(expired, (std::vector<Action>{Action::Pass, Action::Pass, Action::Challenge}));
}

TEST_F(ChallengeTest, AnAddressObtainsAtMostItsPassesPerMinute) {
    Hit("192.0.2.7", 0);
    Hit("192.0.2.7", 0);
    std::vector<Action> actions;
    for (int i = 0; i < 5; ++i) {
        // At 100 ms the address already has two hits, so each request is over the limit. Three
        // challenges use the three passes of the minute, and the rest are refused.
        actions.push_back(Hit("192.0.2.7", 100).action);
    }
    EXPECT_EQ(actions, (std::vector<Action>{Action::Challenge, Action::Challenge, Action::Challenge,
                                            Action::Refuse, Action::Refuse}));
    // Three a minute: one more after a third of a minute (the lock has not ended).
    EXPECT_EQ(Hit("192.0.2.7", 20'200).action, Action::Challenge);
    // 20'200 is just over 20 s, a third of a minute, after the first challenge at 100 ms, so one
    // pass is earned back; at 20'300 it is spent again.
    EXPECT_EQ(Hit("192.0.2.7", 20'300).action, Action::Refuse);
}

TEST_F(ChallengeTest, AVerifiedCrawlerIsNeverChallenged) {
    // A stub that calls every address verified, so the engine can be tested without real lookups.
    class Verified final : public CrawlerVerdicts {
    public:
        CrawlerVerdict Find(const ClientAddress&, const CrawlerDomains&, Millis) override {
            return CrawlerVerdict::Verified;
        }
        void Lookup(const ClientAddress&, const CrawlerDomains&, Millis) override {}
    } crawlers;
    auto keys = Keys();
    // The user agent below matches this entry. Ten requests at one moment, well over the limit,
    // are all labelled Rule::Spider.
    keys["CCSpiders"] = "baidu";
    const auto loaded = CompileSettings([&keys](std::string_view, std::string_view key) {
        const auto it = keys.find(std::string(key));
        return it == keys.end() ? std::string() : it->second;
    });
    engine = std::make_unique<Engine>(loaded.settings, store, &log, &crawlers, &secret);
    Request r;
    r.clientAddress = "192.0.2.30";
    r.path = "/a.php";
    r.userAgent = "Baiduspider";
    r.unixSeconds = kNoon;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(engine->Decide(r, 0).rule, Rule::Spider) << i;
    }
}

TEST_F(ChallengeTest, WithoutTheFlagOrTheSecretOverTheLimitIsRefusedAsBefore) {
    auto keys = Keys();
    keys.erase("CCChallengeFlag");
    for (const bool withSecret : {true, false}) {
        // With the secret given, the challenge flag is removed; without it, the flag is kept. Both
        // give a 429 on the third hit, and Challenges() reports false. Different addresses keep
        // the two rounds from sharing counts in the same table.
        Load(withSecret ? keys : Keys(), withSecret ? &secret : nullptr);
        const std::string address = withSecret ? "192.0.2.20" : "192.0.2.21";
        Hit(address, 0);
        Hit(address, 0);
        EXPECT_EQ(Hit(address, 0).status, 429);
        EXPECT_FALSE(engine->Challenges());
    }
}

TEST_F(ChallengeTest, ADryRunServesWhatItWouldChallengeAndOffersNoPass) {
    auto keys = Keys();
    keys["CCLogOnlyFlag"] = "1";
    Load(keys, &secret);
    Hit("192.0.2.40", 0);
    Hit("192.0.2.40", 0);
    // With CCLogOnlyFlag the third request is served, and the verdict only records that the page
    // rate rule would refuse it.
    const Verdict over = Hit("192.0.2.40", 0);
    EXPECT_EQ(over.action, Action::Pass);
    EXPECT_TRUE(over.wouldRefuse);
    EXPECT_EQ(over.rule, Rule::PageRate);
}

TEST_F(ChallengeTest, Ipv6IsCountedPerConfiguredPrefix) {
    struct Case {
        const char* prefix;
        const char* other;  // shares the count of 2001:db8:1:2::1 exactly when `shared`
        bool shared;
    };
    // With 56, the fourth groups 0002 and 0022 share the high byte 00, while 0102 has 01. With 60,
    // 0002 and 000f share their top 12 bits, while 0010 does not.
    const Case cases[] = {
        {"64", "2001:db8:1:2:ffff::1", true}, {"64", "2001:db8:1:3::1", false},
        {"48", "2001:db8:1:ff::1", true},     {"56", "2001:db8:1:102::1", false},
        {"56", "2001:db8:1:22::1", true},     {"128", "2001:db8:1:2::2", false},
        {"60", "2001:db8:1:f::1", true},      {"60", "2001:db8:1:10::1", false},
    };
    Millis now = 0;
    for (const Case& c : cases) {
        auto keys = Keys();
        keys.erase("CCChallengeFlag");
        keys["CCIpv6Prefix"] = c.prefix;
        // No secret, so being over the limit gives a 429, which the check reads as a shared count.
        Load(keys, nullptr);
        now += 120'000;  // every lock and booking of the previous case is over
        Hit("2001:db8:1:2::1", now);
        Hit("2001:db8:1:2::1", now);
        EXPECT_EQ(Hit(c.other, now).status == 429, c.shared) << c.prefix << " " << c.other;
    }
    // Addresses in the reserved 0100::/8, where the keys of passes and blocks lie, count as one.
    Hit("100::1", now);
    Hit("1ff:2::1", now);
    EXPECT_EQ(Hit("100:3::1", now).status, 429);
}

TEST_F(ChallengeTest, LockedPrefixesLockTheirSlash56ThenTheirSlash48) {
    // With the challenge on: a prefix over its limit is challenged, a locked block is refused.
    const auto lockPrefix = [this](const std::string& address, Millis now) {
        Hit(address, now);
        Hit(address, now);
        return Hit(address, now).status;
    };
    // A client rotating /64s inside one /56, keeping a pass from the first: the fourth lock locks
    // the /56.
    Hit("2001:db8:0:20::1", 0);
    Hit("2001:db8:0:20::1", 0);
    const std::string earlyPass = Text(engine->PassOf(Hit("2001:db8:0:20::1", 0)));
    ASSERT_EQ(Hit("2001:db8:0:20::1", 0, earlyPass).rule, Rule::Counted);
    for (int i = 0; i < 3; ++i) {
        // Counting the /64 of :20 as the first, these are the second to fourth locked /64s of
        // 2001:db8::/56. Each is still answered with a challenge, and the fourth also locks the
        // /56.
        EXPECT_EQ(lockPrefix("2001:db8:0:1" + std::to_string(i) + "::1", 0), 302) << i;
    }
    EXPECT_EQ(Hit("2001:db8:0:ff::1", 0).status, 429) << "a fresh /64 of the locked /56";
    EXPECT_EQ(Hit("2001:db8:0:20::1", 0, earlyPass).status, 429) << "a pass holder inside it";
    // The fourth group 01ff puts this address in 2001:db8:0:100::/56, outside the locked one.
    EXPECT_EQ(Hit("2001:db8:0:1ff::1", 0).action, Action::Pass) << "another /56 of the /48";
    // Four /64 locks and the /56 lock make five records; the last shows the /56 as the counted
    // key.
    ASSERT_EQ(log.records.size(), 5u);
    EXPECT_EQ(log.records[0], "2001:db8:0:20::1 (2001:db8:0:20::/64)");
    EXPECT_EQ(log.records[4], "2001:db8:0:12::1 (2001:db8::/56)");
    // 60 000 ms is the 60 s set by CCRefuseSeconds, after which the block's lock has ended.
    EXPECT_EQ(Hit("2001:db8:0:ff::1", 60'000).action, Action::Pass) << "the block's lock ends";

    // One lock of the tally is forgotten every third of a lock period.
    for (int i = 0; i < 3; ++i) {
        // Three locks at 100 000 ms. At 120 100 ms, just over a third of 60 s later, one is
        // forgotten, so the fourth lock leaves the tally at three and the /56 open; only the fifth
        // locks it.
        lockPrefix("2001:db8:9:" + std::to_string(i + 1) + "::1", 100'000);
    }
    lockPrefix("2001:db8:9:4::1", 120'100);
    EXPECT_EQ(Hit("2001:db8:9:ff::1", 120'100).action, Action::Pass);
    lockPrefix("2001:db8:9:5::1", 120'100);
    EXPECT_EQ(Hit("2001:db8:9:fe::1", 120'100).status, 429);

    // Sixteen locked /64s of a /48, three per /56, lock the /48.
    Millis now = 120'000;
    for (int i = 0; i < 16; ++i) {
        // The fourth group is X0Y, with X = i / 3 + 1 and Y = i % 3; for example, i = 4 gives
        // 2001:db8:5:201::1. No /56 gets a fourth lock, so only the /48 tally of sixteen can lock.
        const std::string address =
            "2001:db8:5:" + std::to_string(i / 3 + 1) + "0" + std::to_string(i % 3) + "::1";
        EXPECT_EQ(lockPrefix(address, now), 302) << address;
    }
    EXPECT_EQ(Hit("2001:db8:5:ff00::1", now).status, 429) << "anywhere in the /48";
    // Another /48 and an IPv4 address are untouched by the lock of 2001:db8:5::/48.
    EXPECT_EQ(Hit("2001:db8:6::1", now).action, Action::Pass);
    EXPECT_EQ(Hit("192.0.2.99", now).action, Action::Pass);
}

TEST(Ipv6PrefixSetting, OutOfRangeFallsBackToSlash64WithANote) {
    struct Case {
        const char* value;
        int bits;
        const char* note;
    };
    // 48 through 128 are taken. Empty gives the default 64 without a note, and any other value
    // gives 64 with a TCC0003 note naming CCIpv6Prefix.
    const Case cases[] = {{"", 64, nullptr},     {"48", 48, nullptr},    {"128", 128, nullptr},
                          {"47", 64, "TCC0003"}, {"129", 64, "TCC0003"}, {"x", 64, "TCC0003"}};
    for (const Case& c : cases) {
        const auto loaded = CompileSettings([&c](std::string_view, std::string_view key) {
            // Every key other than IsTesvoCom and CCIpv6Prefix reads empty.
            return key == "IsTesvoCom" ? std::string("1") : key == "CCIpv6Prefix" ? c.value : std::string();
        });
        EXPECT_EQ(loaded.settings.ipv6Prefix, c.bits) << c.value;
        bool noted = false;
        for (const std::string& note : loaded.notes) {
            noted = noted || (c.note != nullptr && note.starts_with(c.note) &&
                              note.find("CCIpv6Prefix") != std::string::npos);
        }
        EXPECT_EQ(noted, c.note != nullptr) << c.value;
    }
}

class PassSecretFile : public ::testing::Test {
protected:
    testing_support::TempFolder folder{"secret"};
    std::string path = folder.File("tesvo_cc.secret");
    // Reset to 0755 before each test, because the loader also refuses a folder that others may
    // write.
    void SetUp() override { ::chmod(folder.Path().c_str(), 0755); }
};

TEST_F(PassSecretFile, IsMadeOnceMode0600AndReadAgain) {
    // The first load finds no file and makes one: a regular file of mode 0600 and 48 bytes, and
    // `made` is set.
    const LoadedSecret made = LoadPassSecret(path);
    ASSERT_TRUE(made.secret) << made.failure;
    EXPECT_TRUE(made.made);
    struct stat st {};
    // lstat rather than stat, so a link at the path would be reported as a link.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 48);

    const LoadedSecret again = LoadPassSecret(path);
    ASSERT_TRUE(again.secret) << again.failure;
    EXPECT_FALSE(again.made);
    const ClientAddress here = Address("192.0.2.7");
    // A pass made with the first load's secret checks with the second, so the same secret was read
    // back.
    EXPECT_TRUE(CheckPass(*again.secret, Text(MakePass(*made.secret, here, kNoon, 1)), here, kNoon, 60));
}

TEST_F(PassSecretFile, RefusesWhatOthersCouldReadOrReplace) {
    // A good secret made here becomes the link's target, so the link case is refused for being a
    // link, not for a bad file behind it.
    const std::string elsewhere = folder.File("elsewhere");
    ASSERT_TRUE(LoadPassSecret(elsewhere).secret);
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a link to a good secret", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a folder", [&] { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }},
        {"readable by others",
         [&] {
             folder.Write("tesvo_cc.secret", std::string(48, 'x'));
             ::chmod(path.c_str(), 0644);
         }},
        {"of another size",
         [&] {
             folder.Write("tesvo_cc.secret", std::string(47, 'x'));
             ::chmod(path.c_str(), 0600);
         }},
        {"another owner",
         [&] {
             folder.Write("tesvo_cc.secret", std::string(48, 'x'));
             ::chmod(path.c_str(), 0600);
             ASSERT_EQ(::chown(path.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
         }},
        {"a folder others may write", [&] { ::chmod(folder.Path().c_str(), 0777); }},
    };
    for (const Case& c : cases) {
        if (std::string_view(c.what) == "another owner" && ::geteuid() != 0) {
            continue;  // only root gives a file away
        }
        ::chmod(folder.Path().c_str(), 0755);
        // std::filesystem::remove also takes away the empty folder left by the "a folder" case, so
        // each case starts from nothing at the path.
        std::filesystem::remove(path);
        c.plant();
        const LoadedSecret loaded = LoadPassSecret(path);
        EXPECT_FALSE(loaded.secret) << c.what;
        EXPECT_FALSE(loaded.failure.empty()) << c.what;
    }
    ::chmod(folder.Path().c_str(), 0755);
}

}  // namespace
