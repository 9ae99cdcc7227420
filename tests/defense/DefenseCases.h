#pragma once

// One table of what each key of tesvo_cc.ini does on the wire, run against every web server the
// defense has a module for: the same requests must get the same answers from each.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/ApacheServer.h"

namespace testing_support {

using IniKeys = std::map<std::string, std::string>;

/// tesvo_cc.ini with the switch on and every page watched, generous limits and a 2 s lock, plus
/// `keys` of the rules' section ("IsTesvoCom" among them sets the switch).
inline std::string DefenseIni(const IniKeys& keys) {
    IniKeys all = {{"CCWholeTypeFlag", "1"},
                   {"CCServerPower", "1000"},
                   {"CCMaxIpHits", "1000"},
                   {"CCRefuseSeconds", "2"}};
    std::string defenseSwitch = "1";
    for (const auto& [key, value] : keys) {
        if (key == "IsTesvoCom") {
            defenseSwitch = value;
        } else {
            all[key] = value;
        }
    }
    std::string text = "[System]\r\nIsTesvoCom=" + defenseSwitch + "\r\n[CCFireWall]\r\n";
    for (const auto& [key, value] : all) {
        text += key + "=" + value + "\r\n";
    }
    return text;
}

/// One request of a case and the answer it must get.
struct WireStep {
    WireStep(std::string from, std::string target, int answer, std::string extra = {}, std::string name = {},
             std::string prefix = {}, bool keep = false)
        : source(std::move(from)),
          path(std::move(target)),
          status(answer),
          headers(std::move(extra)),
          header(std::move(name)),
          headerStartsWith(std::move(prefix)),
          held(keep) {}

    std::string source;  ///< the loopback address it comes from
    std::string path;
    int status;
    std::string headers;           ///< extra header lines, "Name: value\r\n" each
    std::string header;            ///< a header of the answer to check (lower case), or none
    std::string headerStartsWith;  ///< what that header's value must start with
    /// Sent on a connection kept open without reading the answer (of kLargeFile), so the request
    /// stays in progress until the case ends; `status` is then not checked.
    bool held = false;
};

struct DefenseCase {
    const char* what;
    IniKeys keys;
    std::vector<WireStep> steps;
};

/// The pages every server publishes for the table (path below its root, size).
inline const std::vector<std::pair<std::string, std::size_t>>& DefensePages() {
    static const std::vector<std::pair<std::string, std::size_t>> pages = {
        {"a.html", 10}, {"b.html", 10}, {"free/a.html", 10}, {"large.bin", 8 << 20}};
    return pages;
}

inline const std::vector<DefenseCase>& DefenseCases() {
    const std::string far = "Referer: http://bad.example/x\r\n";
    static const std::vector<DefenseCase> cases = {
        {"the switch off lets everything through",
         {{"IsTesvoCom", "0"}, {"CCServerPower", "1"}, {"CCBlackIpList", "127.0.0.40"}},
         {{"127.0.0.40", "/a.html", 200}, {"127.0.0.40", "/a.html", 200}, {"127.0.0.40", "/a.html", 200}}},
        {"a page however spelt locks at its count, every watched page then refused",
         {{"CCServerPower", "3"}},
         {{"127.0.0.41", "/a.html", 200},
          {"127.0.0.41", "/a%2ehtml", 200},
          {"127.0.0.41", "//x/../a.html", 200},
          {"127.0.0.41", "/a.html?q=1", 429, "", "content-type", "text/html; charset=utf-8"},
          {"127.0.0.41", "/b.html", 429, "", "retry-after", ""},
          {"127.0.0.41", "/b.html", 429, "", "connection", "close"},
          {"127.0.0.42", "/a.html", 200}}},
        {"only the watched file types count",
         {{"CCWholeTypeFlag", "0"}, {"CCFileType", ".php"}, {"CCServerPower", "2"}},
         {{"127.0.0.43", "/a.html", 200},
          {"127.0.0.43", "/a.html", 200},
          {"127.0.0.43", "/a.html", 200},
          {"127.0.0.43", "/c.php", 404},
          {"127.0.0.43", "/c.php", 404},
          {"127.0.0.43", "/c.php", 429},
          {"127.0.0.43", "/a.html", 200}}},
        {"requests in progress lock at CCMaxIpHits",
         {{"CCMaxIpHits", "2"}},
         {{"127.0.0.44", "/large.bin", 0, "", "", "", true},
          {"127.0.0.44", "/large.bin", 0, "", "", "", true},
          {"127.0.0.44", "/a.html", 429},
          {"127.0.0.45", "/a.html", 200}}},
        {"a white address beats the black list and every count",
         {{"CCServerPower", "1"},
          {"CCWhiteIpList", "127.0.0.46"},
          {"CCBlackIpList", "127.0.0.46,127.0.0.47/32"}},
         {{"127.0.0.46", "/a.html", 200},
          {"127.0.0.46", "/a.html", 200},
          {"127.0.0.46", "/a.html", 200},
          {"127.0.0.47", "/a.html", 403}}},
        {"a white path is never counted, other pages are",
         {{"CCServerPower", "1"}, {"CCWhiteList", "/free"}},
         {{"127.0.0.48", "/free/a.html", 200},
          {"127.0.0.48", "/free/a.html", 200},
          {"127.0.0.48", "/a.html", 200},
          {"127.0.0.48", "/a.html", 429}}},
        {"a black-listed referrer is refused",
         {{"CCHttpReferer", "BAD.example"}},
         {{"127.0.0.49", "/a.html", 403, far}, {"127.0.0.49", "/a.html", 200}}},
        {"proxy headers are refused when the flag is on",
         {{"CCRefuseAllAgentFlag", "1"}},
         {{"127.0.0.50", "/a.html", 403, "X-Forwarded-For: 192.0.2.1\r\n"},
          {"127.0.0.50", "/a.html", 403, "Via: 1.1 proxy\r\n"},
          {"127.0.0.50", "/a.html", 200}}},
        {"the redirect replaces the refusal",
         {{"CCServerPower", "1"}, {"CCRedirectFlag", "1"}, {"CCRedirectUrl", "http://blocked.example/why"}},
         {{"127.0.0.51", "/a.html", 200},
          {"127.0.0.51", "/a.html", 302, "", "location", "http://blocked.example/why"}}},
        {"a dry run serves what it would refuse",
         {{"CCServerPower", "1"}, {"CCLogOnlyFlag", "1"}, {"CCBlackIpList", "127.0.0.52"}},
         {{"127.0.0.52", "/a.html", 200}, {"127.0.0.52", "/a.html", 200}}},
        {"the challenge sends the browser back with a pass",
         {{"CCServerPower", "2"}, {"CCChallengeFlag", "1"}},
         {{"127.0.0.53", "/a.html", 200},
          {"127.0.0.53", "/a.html", 200},
          {"127.0.0.53", "/a.html?x=1", 302, "", "set-cookie", "tesvo_pass="},
          {"127.0.0.53", "/a.html?x=1", 302, "", "location", "/a.html?x=1"}}},
    };
    return cases;
}

/// Sends the case's requests to the server on `port` and checks every answer.
inline void RunDefenseCase(const DefenseCase& c, int port) {
    std::vector<std::unique_ptr<Connection>> held;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const WireStep& step = c.steps[i];
        if (step.held) {
            held.push_back(std::make_unique<Connection>(port, step.source, 4096));
            held.back()->Send("GET " + step.path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
            // The answer's first bytes show the request was admitted and is being served.
            EXPECT_EQ(held.back()->ReadStatus(), 200) << c.what << ", step " << i;
            continue;
        }
        const HttpReply reply = Get(port, step.path, step.source, step.headers);
        EXPECT_EQ(reply.status, step.status) << c.what << ", step " << i << " " << step.path;
        if (!step.header.empty()) {
            EXPECT_TRUE(reply.headers.contains(step.header))
                << c.what << ", step " << i << ": " << step.header;
            EXPECT_TRUE(reply.Header(step.header).starts_with(step.headerStartsWith))
                << c.what << ", step " << i << ": " << step.header << ": " << reply.Header(step.header);
        }
    }
}

}  // namespace testing_support
