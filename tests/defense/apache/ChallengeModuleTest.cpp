// The challenge and IPv6 prefixes in a real Apache httpd with the module: browsers behind one
// address with their own cookie jars, flooders without, passes that must count as none, the
// secret file, and a client rotating its /64s behind the trusted proxy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/Text.h"
#include "defense/apache/ApacheTest.h"
#include "platform/posix/LockedClients.h"
#include "support/ApacheServer.h"
#include "support/TempFolder.h"

namespace {

using testing_support::ApacheOptions;
using testing_support::ApacheServer;
using testing_support::Get;
using testing_support::HttpReply;
using testing_support::TempFolder;

using Keys = std::map<std::string, std::string>;

// The shipped limits (12 per page, 12 at once), every page watched, the challenge on.
std::string Ini(const Keys& keys) {
    Keys all = {{"CCWholeTypeFlag", "1"},
                {"CCServerPower", "12"},
                {"CCMaxIpHits", "12"},
                {"CCRefuseSeconds", "60"},
                {"CCChallengeFlag", "1"}};
    for (const auto& [key, value] : keys) {
        all[key] = value;
    }
    std::string text = "[System]\r\nIsTesvoCom=1\r\n[CCFireWall]\r\n";
    for (const auto& [key, value] : all) {
        text += key + "=" + value + "\r\n";
    }
    return text;
}

class ChallengeServer {
public:
    /// `plant` runs on the program folder before the server starts.
    explicit ChallengeServer(const std::string& ini, ApacheOptions options = {},
                             const std::function<void(const TempFolder&)>& plant = {}) {
        ::chmod(program_.Path().c_str(), 0755);
        program_.Write("tesvo_cc.ini", ini);
        ::chmod(program_.File("tesvo_cc.ini").c_str(), 0644);
        if (plant) {
            plant(program_);
        }
        options.modules.insert(options.modules.begin(), std::string("tesvo_cc_module ") + TESVO_MODULE_FILE);
        options.extraConfig += "\nTesvoCCConfigFile " + program_.File("tesvo_cc.ini") +
                               "\nTesvoCCLogFolder " + program_.File("log") + "\nTesvoCCFiguresFile " +
                               program_.File("tesvo_cc.figures") + "\nTesvoCCTableSize 5000\n";
        server_ = std::make_unique<ApacheServer>(options);
        server_->Publish("a.html", 10);
    }
    ApacheServer& Server() { return *server_; }
    int Port() const { return server_->Port(); }
    const TempFolder& Program() const { return program_; }
    std::string Log() const {
        return program_.Exists("log/tesvo_cc.log") ? common::Cp936ToUtf8(program_.Read("log/tesvo_cc.log"))
                                                   : "";
    }

private:
    TempFolder program_{"defense"};
    std::unique_ptr<ApacheServer> server_;
};

// A browser: keeps the pass cookie it is given and follows the redirect back.
class Browser {
public:
    Browser(int port, std::string source) : port_(port), source_(std::move(source)) {}

    /// The final status of loading `path` (at most two redirects followed).
    int Load(const std::string& path) {
        HttpReply reply = Ask(path);
        for (int i = 0; i < 2 && reply.status == 302; ++i) {
            reply = Ask(reply.Header("location"));
        }
        return reply.status;
    }
    HttpReply Ask(const std::string& path) {
        HttpReply reply = Get(port_, path, source_, cookie.empty() ? "" : "Cookie: " + cookie + "\r\n");
        const std::string set = reply.Header("set-cookie");
        if (!set.empty()) {
            cookie = set.substr(0, set.find(';'));
            ++passes;
        }
        return reply;
    }

    std::string cookie;
    int passes = 0;

private:
    int port_;
    std::string source_;
};

class ChallengeModule : public testing_support::ApacheTest {};

TEST_F(ChallengeModule, FiftyBrowsersBehindOneAddressAreServedAndAFlooderWithoutCookiesIsNot) {
    ChallengeServer defense(Ini({}));
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    const int port = defense.Port();

    // The challenge itself: back to the same address and query, a cookie scripts cannot read.
    std::vector<Browser> browsers;
    for (int i = 0; i < 50; ++i) {
        browsers.emplace_back(port, "127.0.0.60");
    }
    int served = 0;
    for (Browser& browser : browsers) {
        served += browser.Load("/a.html?from=list") == 200 ? 1 : 0;
    }
    EXPECT_GE(served, 49);
    EXPECT_EQ(browsers.back().passes, 1);

    Browser probe(port, "127.0.0.60");
    const HttpReply challenge = probe.Ask("/a.html?x=1");
    ASSERT_EQ(challenge.status, 302);
    EXPECT_EQ(challenge.Header("location"), "/a.html?x=1");
    EXPECT_EQ(challenge.Header("cache-control"), "no-store");
    const std::string set = challenge.Header("set-cookie");
    EXPECT_TRUE(set.starts_with("tesvo_pass=")) << set;
    EXPECT_NE(set.find("; Max-Age=3600; Path=/; HttpOnly; SameSite=Lax"), std::string::npos) << set;
    EXPECT_EQ(set.find("Secure"), std::string::npos) << "not over TLS";

    // A flooder without cookies from a fresh address: its allowed count, then challenges it
    // ignores, then refusals; a browser with its pass behind the same address goes on.
    Browser browser(port, "127.0.0.61");
    std::map<int, int> flood;
    for (int i = 0; i < 100; ++i) {
        ++flood[Get(port, "/a.html", "127.0.0.61").status];
        if (i == 20) {
            EXPECT_EQ(browser.Load("/a.html"), 200);
        }
    }
    EXPECT_EQ(flood[200], 12);
    EXPECT_EQ(flood[302], 60 - 1) << "the per-minute passes, less the browser's";
    EXPECT_EQ(flood[429], 100 - 12 - 59);
    EXPECT_EQ(browser.Load("/a.html"), 200);
}

// A browser whose pass goes over a limit is locked alone: counted among the locked clients, never
// listed under an address it does not stand for.
TEST_F(ChallengeModule, ABrowserLockedAloneIsCountedButNotListed) {
    ChallengeServer defense(Ini({{"CCServerPower", "2"}}));
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    Browser browser(defense.Port(), "127.0.0.70");
    int status = 200;
    for (int i = 0; i < 10 && status != 429; ++i) {
        status = browser.Load("/a.html");
    }
    ASSERT_EQ(status, 429);
    ASSERT_EQ(browser.passes, 1);
    // The address was challenged, not refused, and is locked for 60 s all the same: still listed
    // two seconds later (the list is published once a second).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    common::Result<formats::LockedList> list = common::Failure{"not read"};
    // Both locks are published by the next list, but the list and the count of locks are read a
    // moment apart: wait for a list that has caught up with both.
    for (int i = 0; i < 50 && !(list.ok() && list->unlisted == 1 && list->entries.size() == 1); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        list = platform::posix::ReadFreshLockedList(defense.Program().File("tesvo_cc.locked"),
                                                    std::time(nullptr));
    }
    ASSERT_TRUE(list.ok()) << list.failure().description;
    EXPECT_EQ(list->unlisted, 1u);
    ASSERT_EQ(list->entries.size(), 1u) << "the address that was challenged";
    EXPECT_EQ(list->entries[0].address, "127.0.0.70");
}

TEST_F(ChallengeModule, TheChallengeKeepsTheConnectionForTheRequestWithThePass) {
    ChallengeServer defense(Ini({{"CCServerPower", "1"}}));
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    const testing_support::Connection connection(defense.Port(), "127.0.0.67");
    const std::string get = "GET /a.html HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    EXPECT_EQ(connection.Ask(get + "\r\n").status, 200);
    const HttpReply challenge = connection.Ask(get + "\r\n");
    ASSERT_EQ(challenge.status, 302);
    const std::string cookie =
        challenge.Header("set-cookie").substr(0, challenge.Header("set-cookie").find(';'));
    EXPECT_EQ(connection.Ask(get + "Cookie: " + cookie + "\r\n\r\n").status, 200);
    EXPECT_EQ(connection.Ask(get + "Cookie: " + cookie + "\r\n\r\n").status, 429) << "its own budget, spent";
}

TEST_F(ChallengeModule, ThePassIsMarkedSecureWhereTheServerSpeaksHttps) {
    // The scheme as the server knows it: its own TLS, or ServerName https://... behind a TLS proxy.
    ApacheOptions options;
    options.extraConfig = "ServerName https://127.0.0.1\n";
    ChallengeServer defense(Ini({{"CCServerPower", "1"}}), options);
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    EXPECT_EQ(Get(defense.Port(), "/a.html", "127.0.0.65").status, 200);
    const HttpReply challenge = Get(defense.Port(), "/a.html", "127.0.0.65");
    ASSERT_EQ(challenge.status, 302);
    EXPECT_TRUE(challenge.Header("set-cookie").ends_with("; HttpOnly; SameSite=Lax; Secure"))
        << challenge.Header("set-cookie");
}

TEST_F(ChallengeModule, AClientMintingAPassPerRequestGetsThePerMinuteNumberOfBudgets) {
    ChallengeServer defense(Ini({{"CCServerPower", "3"}, {"CCChallengePerMinute", "5"}}));
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    // Takes every pass offered, spends it, drops it and asks again.
    Browser minter(defense.Port(), "127.0.0.70");
    int served = 0;
    for (int i = 0; i < 80; ++i) {
        const HttpReply reply = minter.Ask("/a.html");
        served += reply.status == 200 ? 1 : 0;
        if (reply.status == 429) {
            minter.cookie.clear();
        }
    }
    EXPECT_EQ(minter.passes, 5);
    EXPECT_EQ(served, 3 * (1 + 5)) << "the address's own budget and one per pass";
}

TEST_F(ChallengeModule, ForgedExpiredAndOtherAddressPassesCountAsNone) {
    ChallengeServer defense(Ini({{"CCServerPower", "3"}, {"CCChallengeSeconds", "2"}}));
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    const int port = defense.Port();
    Browser owner(port, "127.0.0.80");
    while (owner.passes == 0 && owner.Load("/a.html") != 0) {
    }
    ASSERT_EQ(owner.Load("/a.html"), 200);
    const std::string good = owner.cookie;
    std::string forged = good;
    forged.back() = forged.back() == '0' ? '1' : '0';

    // Counted as none: the address's own budget, then a challenge.
    const auto asNone = [&](const std::string& source, const std::string& cookie) {
        std::vector<int> statuses;
        for (int i = 0; i < 4; ++i) {
            statuses.push_back(Get(port, "/a.html", source, "Cookie: " + cookie + "\r\n").status);
        }
        return statuses;
    };
    const std::vector<int> none{200, 200, 200, 302};
    EXPECT_EQ(asNone("127.0.0.81", forged), none) << "forged";
    EXPECT_EQ(asNone("127.0.0.82", good), none) << "another address's";
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(Get(port, "/a.html", "127.0.0.80", "Cookie: " + good + "\r\n").status, 302) << "expired";
}

TEST_F(ChallengeModule, TheSecretIsMade0600AndALinkInItsPlaceTurnsTheChallengeOff) {
    {
        ChallengeServer defense(Ini({{"CCServerPower", "1"}}));
        ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
        struct stat st {};
        ASSERT_EQ(::lstat(defense.Program().File("tesvo_cc.secret").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(defense.Server().CountInErrorLog("TCC0601"), 1u);
    }
    TempFolder elsewhere("secret");
    elsewhere.Write("secret", std::string(48, 'k'));
    ::chmod(elsewhere.File("secret").c_str(), 0600);
    ChallengeServer defense(Ini({{"CCServerPower", "1"}}), {}, [&](const TempFolder& program) {
        ASSERT_EQ(::symlink(elsewhere.File("secret").c_str(), program.File("tesvo_cc.secret").c_str()), 0);
    });
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    EXPECT_EQ(defense.Server().CountInErrorLog("TCC0602"), 1u) << defense.Server().ErrorLog();
    EXPECT_EQ(defense.Server().ErrorLog().find(std::string(48, 'k')), std::string::npos);
    EXPECT_EQ(Get(defense.Port(), "/a.html", "127.0.0.90").status, 200);
    EXPECT_EQ(Get(defense.Port(), "/a.html", "127.0.0.90").status, 429) << "refused, not challenged";
}

TEST_F(ChallengeModule, AClientRotatingSlash64sInsideOneSlash56IsLocked) {
    ApacheOptions options;
    options.modules.push_back(std::string("remoteip_module ") + ApacheServer::kModules + "mod_remoteip.so");
    options.extraConfig = "RemoteIPHeader X-Forwarded-For\nRemoteIPInternalProxy 127.0.0.20\n";
    ChallengeServer defense(Ini({{"CCServerPower", "2"}, {"CCChallengeFlag", "0"}}), options);
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    const auto from = [&](const std::string& address) {
        return Get(defense.Port(), "/a.html", "127.0.0.20", "X-Forwarded-For: " + address + "\r\n").status;
    };
    for (int i = 0; i < 4; ++i) {
        const std::string address = "2001:db8:7:" + std::to_string(10 + i) + "::" + std::to_string(i + 1);
        EXPECT_EQ(std::vector<int>({from(address), from(address), from(address)}),
                  std::vector<int>({200, 200, 429}))
            << address;
    }
    EXPECT_EQ(from("2001:db8:7:ff::1"), 429) << "a fresh /64 of the locked /56";
    EXPECT_EQ(from("2001:db8:7:1ff::1"), 200) << "the /48's other /56s are not locked";
    const std::string log = defense.Log();
    EXPECT_NE(log.find("2001:db8:7:10::1 (2001:db8:7:10::/64)"), std::string::npos) << log;
    EXPECT_NE(log.find("2001:db8:7:13::4 (2001:db8:7::/56)"), std::string::npos) << log;
}

}  // namespace
