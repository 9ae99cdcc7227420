#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "platform/posix/CurlHttpClient.h"
#include "support/VendorStandIn.h"
#include "web/Net.h"
#include "web/TextBetween.h"

namespace {

using testing_support::ScopedVendorHost;
using testing_support::VendorStandIn;
using Behaviour = VendorStandIn::Behaviour;

TEST(TextBetween, TakesTheTextBetweenTheFirstMarks) {
    struct Case {
        const char* text;
        const char* start;
        const char* end;
        const char* between;
    };
    const Case cases[] = {
        {"您的IP是：[203.0.113.7]", "[", "]", "203.0.113.7"},
        {"[10.0.0.1] and [10.0.0.2]", "[", "]", "10.0.0.1"},
        {"x]y[203.0.113.7]", "[", "]", ""},  // the first "]" stands before the first "["
        {"[]", "[", "]", ""},
        {"no marks", "[", "]", ""},
        {"only [start", "[", "]", ""},
        {"", "[", "]", ""},
        {"[a]", "", "]", ""},
        {"[a]", "[", "", ""},
        {"<<ip>>", "<<", ">>", "ip"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(web::TextBetween(c.text, c.start, c.end), c.between) << c.text;
        if (std::string_view(c.start) == "[" && std::string_view(c.end) == "]") {
            EXPECT_EQ(web::PublicAddressFrom(c.text), c.between) << c.text;
        }
    }
}

TEST(ShownAddress, IsCutToWhatAnAddressCanBe) {
    const std::string longest = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255";
    ASSERT_EQ(longest.size(), web::kLongestAddress);
    const std::pair<std::string, std::string> cases[] = {
        {"203.0.113.9", "203.0.113.9"},
        {"", ""},
        {longest, longest},
        {longest + "x", longest},
        {std::string(100000, '<'), std::string(45, '<')},
        // Characters, not bytes: a cut never splits one.
        {"地址" + std::string(50, '1'), "地址" + std::string(43, '1')},
        {std::string(44, '1') + "地址", std::string(44, '1') + "地"},
    };
    for (const auto& [reply, shown] : cases) {
        EXPECT_EQ(web::ShownAddress(reply), shown) << reply.substr(0, 60);
    }
}

TEST(MacAddress, IsTheFirstAdaptersHardwareAddressInCapitals) {
    using Adapters = common::Result<std::vector<platform::NetworkAdapter>>;
    const std::array<std::uint8_t, 6> first{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xef};
    const std::array<std::uint8_t, 6> second{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
    EXPECT_EQ(web::MacAddressOf(Adapters{{{"eth0", first}, {"eth1", second}}}), "00:1A:2B:3C:4D:EF");
    EXPECT_EQ(web::MacAddressOf(Adapters{{{"tun0", std::nullopt}, {"eth1", second}}}), "00:00:00:00:00:00");
    EXPECT_EQ(web::MacAddressOf(Adapters{std::vector<platform::NetworkAdapter>{}}), "");
    EXPECT_EQ(web::MacAddressOf(Adapters{common::Failure{"getifaddrs failed"}}), "00:00:00:00:00:00");
    const std::string own = web::GetMacAddress();
    EXPECT_TRUE(own.empty() || std::regex_match(own, std::regex("([0-9A-F]{2}:){5}[0-9A-F]{2}"))) << own;
}

TEST(ReportAddress, EncodesTheValuesInTheServicesCodePage) {
    std::tm local{};
    local.tm_year = 2010 - 1900;
    local.tm_mon = 4;
    local.tm_mday = 13;
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 7;
    EXPECT_EQ(web::ReportTime(local), "2010-5-13 9:05:07");
    EXPECT_EQ(web::ReportAddress("h", "00:1A:2B:3C:4D:EF", web::ReportTime(local), "安装CC防御Ver1.0.2"),
              "http://h/smsapi/cc_api.asp?m=00:1A:2B:3C:4D:EF&t=2010-5-13%209:05:07"
              "&c=%B0%B2%D7%B0CC%B7%C0%D3%F9Ver1.0.2");
    // Nothing in a value can end it or add a key.
    EXPECT_EQ(web::EncodeQueryValue("a&b=c#d?e/f+g%h"), "a%26b%3Dc%23d%3Fe%2Ff%2Bg%25h");
    EXPECT_EQ(web::ReportAddress("h", "", "t", "c"), "http://h/smsapi/cc_api.asp?m=&t=t&c=c");
}

class VendorCallsTest : public ::testing::Test {
protected:
    VendorStandIn service;
    ScopedVendorHost host{service.Host()};
    platform::posix::CurlHttpClient client{{500, 1000, 64 * 1024}};
};

TEST_F(VendorCallsTest, InstallReportCarriesHardwareAddressTimeAndAction) {
    service.Serve("/smsapi/cc_api.asp", {"ok"});
    web::SendInstallReport(client, "安装CC防御Ver1.0.2");
    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::regex line("GET /smsapi/cc_api\\.asp\\?m=" + web::GetMacAddress() +
                          "&t=[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}%20[0-9]{1,2}:[0-9]{2}:[0-9]{2}"
                          "&c=%B0%B2%D7%B0CC%B7%C0%D3%F9Ver1\\.0\\.2&rnum=[1-9][0-9]{0,3} HTTP/1\\.1");
    EXPECT_TRUE(std::regex_match(requests[0].line, line)) << requests[0].line;
}

TEST_F(VendorCallsTest, InstallReportToAFailingServiceIsLostQuietly) {
    for (const auto behaviour : {Behaviour::Reset, Behaviour::Silent}) {
        service.Serve("/smsapi/cc_api.asp", {"", behaviour});
        web::SendInstallReport(client, "卸载CC防御Ver1.0.2");
    }
    EXPECT_EQ(service.Requests().size(), 2u);
}

TEST_F(VendorCallsTest, LookupGivesTheBracketedAddressOrNothing) {
    struct Case {
        VendorStandIn::Reply reply;
        const char* address;
    };
    const Case cases[] = {
        {{"\xC4\xFA\xB5\xC4IP\xCA\xC7\xA3\xBA[203.0.113.7]"}, "203.0.113.7"},
        {{"203.0.113.7"}, ""},
        {{"]203.0.113.7["}, ""},
        {{"[203.0.113.7]", Behaviour::Answer, "500 Internal Server Error"}, "203.0.113.7"},
        {{"[203.0.113.7]\xB0"}, ""},  // cut in a double-byte character: no reply at all
        {{"", Behaviour::Reset}, ""},
        {{"", Behaviour::Silent}, ""},
    };
    for (const Case& c : cases) {
        service.Serve("/api/api_getip.asp", c.reply);
        EXPECT_EQ(web::GetPublicAddress(client), c.address) << c.reply.body;
    }
    ASSERT_FALSE(service.Requests().empty());
    EXPECT_EQ(service.Requests().front().Path(), "/api/api_getip.asp");
}

TEST_F(VendorCallsTest, AsynchronousLookupAnswersOnceWhenPolled) {
    service.Serve("/api/api_getip.asp", {"[198.51.100.4]"});
    web::AddressLookup lookup(client);
    EXPECT_EQ(lookup.Poll(), std::nullopt);  // nothing started yet
    lookup.Start();
    lookup.Start();  // one at a time
    std::optional<std::string> address;
    for (int i = 0; i < 500 && !address; ++i) {
        address = lookup.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(address, "198.51.100.4");
    EXPECT_FALSE(lookup.Outstanding());
    EXPECT_EQ(service.Requests().size(), 1u);
}

}  // namespace

TEST(ChartTitle, BracketsOnlyAroundAnAddress) {
    EXPECT_EQ(web::ChartTitle("192.0.2.7"), "IIS的CPU使用曲线图[192.0.2.7]");
    EXPECT_EQ(web::ChartTitle(""), "IIS的CPU使用曲线图");
}
