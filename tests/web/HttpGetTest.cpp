#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "platform/posix/CurlHttpClient.h"
#include "support/VendorStandIn.h"
#include "web/BytesToText.h"
#include "web/HttpGet.h"

namespace {

using testing_support::VendorStandIn;
using Behaviour = VendorStandIn::Behaviour;

TEST(BytesToText, WalksCodePage936ByteByByte) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"\xCF\xB5\xCD\xB3", "系统"},
        {"a\xCF\xB5-\xCD\xB3z", "a系-统z"},
        // Pairs the code page does not define cost one substitute and keep the walk in step.
        {"\xA1\x40x", "\xEF\xBF\xBDx"},
        {"\x80\x41\xCF\xB5", "\xEF\xBF\xBD系"},
        {"\xFF\xFF", "\xEF\xBF\xBD"},
        {"\x81\x30\xCF\xB5", "\xEF\xBF\xBD系"},
    };
    for (const Case& c : cases) {
        const auto text = web::BytesToText(c.bytes);
        ASSERT_TRUE(text.ok()) << c.text;
        EXPECT_EQ(*text, c.text);
        EXPECT_EQ(web::BytesToTextLenient(c.bytes), c.text);
    }
}

TEST(BytesToText, LoneLeadByteAtTheEndFailsOnlyWhenStrict) {
    EXPECT_FALSE(web::BytesToText("\x31\xB0").ok());
    EXPECT_FALSE(web::BytesToText("\xCF\xB5\xCD").ok());
    EXPECT_EQ(web::BytesToTextLenient("\x31\xB0"), "1\xEF\xBF\xBD");
}

TEST(CacheBuster, GoesAfterAQuestionMarkOrAnAmpersand) {
    EXPECT_EQ(web::WithCacheBuster("http://h/api/a.asp", 7), "http://h/api/a.asp?rnum=7");
    EXPECT_EQ(web::WithCacheBuster("http://h/a.asp?m=1&c=2", 9999), "http://h/a.asp?m=1&c=2&rnum=9999");
    EXPECT_EQ(web::WithCacheBuster("http://h/a.asp?", 1), "http://h/a.asp?&rnum=1");
}

TEST(CacheBuster, StaysInItsRangeAndVaries) {
    std::set<int> seen;
    for (int i = 0; i < 500; ++i) {
        const int r = web::DrawCacheBuster(1, 9999);
        ASSERT_GE(r, 1);
        ASSERT_LE(r, 9999);
        seen.insert(r);
    }
    EXPECT_GT(seen.size(), 1u);
}

// HttpGet against the stand-in service over real loopback HTTP.
class HttpGetTest : public ::testing::Test {
protected:
    VendorStandIn service;
    platform::posix::CurlHttpClient client{{500, 1000, 64 * 1024}};

    std::optional<std::string> Get(const VendorStandIn::Reply& reply, const std::string& query = "") {
        service.Serve("/api/api_getip.asp", reply);
        return web::HttpGet(client, "http://" + service.Host() + "/api/api_getip.asp" + query);
    }
};

TEST_F(HttpGetTest, SendsOneGetWithTheRandomNumberAppended) {
    ASSERT_EQ(Get({"ok"}), "ok");
    ASSERT_EQ(Get({"ok"}, "?x=1"), "ok");
    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::regex first(R"(GET /api/api_getip\.asp\?rnum=[1-9][0-9]{0,3} HTTP/1\.1)");
    const std::regex second(R"(GET /api/api_getip\.asp\?x=1&rnum=[1-9][0-9]{0,3} HTTP/1\.1)");
    EXPECT_TRUE(std::regex_match(requests[0].line, first)) << requests[0].line;
    EXPECT_TRUE(std::regex_match(requests[1].line, second)) << requests[1].line;
    EXPECT_EQ(requests[0].Header("Host"), service.Host());
}

TEST_F(HttpGetTest, ReturnsTheBodyOfAnyCompleteReply) {
    EXPECT_EQ(Get({"\xCF\xB5\xCD\xB3"}), "系统");
    EXPECT_EQ(Get({"<html>server error</html>", Behaviour::Answer, "500 Internal Server Error"}),
              "<html>server error</html>");
    EXPECT_EQ(Get({""}), "");  // the empty text, not nothing
}

TEST_F(HttpGetTest, GivesNothingForEveryKindOfFailedReply) {
    struct Case {
        const char* what;
        VendorStandIn::Reply reply;
    };
    const Case cases[] = {
        {"lone lead byte", {"\x31\xB0"}},
        {"reset", {"", Behaviour::Reset}},
        {"cut short", {"news_url=", Behaviour::Cut}},
        {"never answers", {"", Behaviour::Silent}},
        {"longer than the limit", {std::string(64 * 1024 + 1, 'x')}},
        // Last: the stand-in's one thread stays busy with it after the client has given up.
        {"slower than the time-out", {"late", Behaviour::Slow, "200 OK", 1500}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Get(c.reply), std::nullopt) << c.what;
    }
}

TEST_F(HttpGetTest, UnreachableOrMalformedAddressGivesNothing) {
    int closedPort = 0;
    {
        VendorStandIn gone;
        closedPort = gone.Port();
    }
    EXPECT_EQ(web::HttpGet(client, "http://127.0.0.1:" + std::to_string(closedPort) + "/api/api_getip.asp"),
              std::nullopt);
    EXPECT_EQ(web::HttpGet(client, "http://bad host/"), std::nullopt);
    EXPECT_EQ(web::HttpGet(client, "file:///etc/passwd"), std::nullopt);
}

TEST_F(HttpGetTest, AsynchronousRequestCompletesWithoutBlockingAndEndsAtTheTimeOut) {
    service.Serve("/ad/news.asp", {"news"});
    service.Serve("/api/api_getip.asp", {"", Behaviour::Silent});
    auto answered = client.StartGet("http://" + service.Host() + "/ad/news.asp?rnum=1", {{"X-Probe", "1"}});
    auto silent = client.StartGet("http://" + service.Host() + "/api/api_getip.asp");
    ASSERT_TRUE(answered.ok());
    ASSERT_TRUE(silent.ok());
    auto& fast = *answered.value();
    auto& slow = *silent.value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((fast.ReadyState() != 4 || slow.ReadyState() != 4) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(fast.ReadyState(), 4);
    EXPECT_EQ(fast.ResponseBody(), "news");
    EXPECT_EQ(slow.ReadyState(), 4);
    EXPECT_EQ(slow.ResponseBody(), "");
    EXPECT_EQ(service.Requests().front().Header("X-Probe"), "1");
    EXPECT_FALSE(client.StartGet("not an address").ok());
}

}  // namespace
