// The module loaded into a real Apache httpd on loopback: each rule's effect on the wire, the
// counts shared by the server's processes, the log, the figures file and reloads.

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Text.h"
#include "defense/apache/ApacheTest.h"
#include "support/ApacheServer.h"
#include "support/TempFolder.h"

namespace {

using testing_support::ApacheOptions;
using testing_support::ApacheServer;
using testing_support::Connection;
using testing_support::Get;
using testing_support::HttpReply;
using testing_support::TempFolder;
using namespace std::chrono_literals;

using Keys = std::map<std::string, std::string>;

// tesvo_cc.ini with the switch on and every page watched, plus `keys` of the rules' section.
std::string Ini(const Keys& keys, const std::string& defenseSwitch = "1") {
    // Defaults for the rules' section: every file type watched, and both counts set high enough
    // that a test only meets the limits it lowers itself. CCRefuseSeconds 2 keeps any lock-out
    // short.
    Keys all = {{"CCWholeTypeFlag", "1"},
                {"CCServerPower", "1000"},
                {"CCMaxIpHits", "1000"},
                {"CCRefuseSeconds", "2"}};
    // A key given by the caller replaces the default of the same name. For example,
    // Ini({{"CCServerPower", "3"}}) keeps the other three defaults and sets the rate to 3.
    for (const auto& [key, value] : keys) {
        all[key] = value;
    }
    // Every line ends in CR LF. IsTesvoCom carries the switch, which SwitchedOffPassesEverything
    // sets to 0, and every rule goes under [CCFireWall].
    std::string text = "[System]\r\nIsTesvoCom=" + defenseSwitch + "\r\n[CCFireWall]\r\n";
    // std::map iterates in key order, so the rules come out sorted by name rather than in the
    // order given; CCRefuseSeconds is written before CCServerPower.
    for (const auto& [key, value] : all) {
        text += key + "=" + value + "\r\n";
    }
    return text;
}

std::vector<int> Statuses(int port, int count, const std::string& source, const std::string& path = "/a.html",
                          const std::string& headers = {}) {
    std::vector<int> statuses;
    for (int i = 0; i < count; ++i) {
        statuses.push_back(Get(port, path, source, headers).status);
    }
    return statuses;
}

// Builds expected statuses: Join(Repeat(200, 2), Repeat(429, 1)) gives {200, 200, 429}, a client
// let in twice and then refused.
std::vector<int> Repeat(int status, int count) {
    return std::vector<int>(static_cast<std::size_t>(count), status);
}

// `a` is taken by value, so the caller's vector is left as it was and the joined copy is returned.
std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A program folder of the defense (settings, log) and a server that loads the module with it.
class DefenseServer {
public:
    /// `ini` is the settings file's content; kNoFile leaves it out, kFolder puts a folder there.
    static constexpr const char* kNoFile = "<no file>";
    // Both markers are compared with `ini` by content, so a real settings text equal to either
    // string would be taken as the marker.
    static constexpr const char* kFolder = "<folder>";

    // Builds the program folder before the server, since the extra configuration names files
    // inside it. The folder is opened to others so the server's account can reach the settings.
    explicit DefenseServer(const std::string& ini, ApacheOptions options = {}) {
        ::chmod(program_.Path().c_str(), 0755);
        // kFolder puts a directory where the settings file should be, so the path exists but
        // cannot be read as a file.
        if (ini == kFolder) {
            std::filesystem::create_directory(program_.File("tesvo_cc.ini"));
        } else if (ini != kNoFile) {
            program_.Write("tesvo_cc.ini", ini);
            ::chmod(program_.File("tesvo_cc.ini").c_str(), 0644);
        }
        // The module's LoadModule line goes ahead of any module the caller's options add. Its four
        // directives are appended after the caller's extra configuration.
        options.modules.insert(options.modules.begin(), std::string("tesvo_cc_module ") + TESVO_MODULE_FILE);
        // TesvoCCTableSize 5000 is spelled exactly like this so that
        // GracefulReloadWithAnotherTableSizeStartsAFreshTable can find and replace the text in
        // httpd.conf.
        options.extraConfig += "\nTesvoCCConfigFile " + program_.File("tesvo_cc.ini") +
                               "\nTesvoCCLogFolder " + program_.File("log") + "\nTesvoCCFiguresFile " +
                               program_.File("tesvo_cc.figures") + "\nTesvoCCTableSize 5000\n";
        server_ = std::make_unique<ApacheServer>(options);
        // Publishes three 10-byte pages: two for counted paths and one under /free/ for the
        // white-URL rule. htdocs/free must exist before free/a.html is published;
        // create_directories does nothing when the folder already exists.
        for (const char* page : {"a.html", "b.html", "free/a.html"}) {
            std::filesystem::create_directories(std::filesystem::path(server_->Folder().File("htdocs/free")));
            server_->Publish(page, 10);
        }
    }

    // Gives access to the server and the program folder for tests that edit settings, read the log
    // or reload.
    ApacheServer& Server() { return *server_; }
    int Port() const { return server_->Port(); }
    const TempFolder& Program() const { return program_; }
    /// The log's records, decoded from code page 936; each must have ended in CR LF.
    std::vector<std::string> LogRecords() const {
        std::vector<std::string> records;
        // An absent log yields no records, which is what SwitchedOffPassesEverything expects when
        // nothing was refused.
        if (!program_.Exists("log/tesvo_cc.log")) {
            return records;
        }
        const std::string raw = program_.Read("log/tesvo_cc.log");
        std::size_t at = 0;
        // Splits on CR LF, so "A\r\nB\r\n" gives "A" and "B". A trailing piece without CR LF fails
        // the test and is not returned.
        while (at < raw.size()) {
            const auto end = raw.find("\r\n", at);
            EXPECT_NE(end, std::string::npos) << "a record without CR LF";
            if (end == std::string::npos) {
                break;
            }
            // Each record is converted from code page 936, so tests can search it for UTF-8 text
            // such as the reason label.
            records.push_back(common::Cp936ToUtf8(raw.substr(at, end - at)));
            // Skips the two bytes of CR LF so the next search starts at the following record.
            at = end + 2;
        }
        return records;
    }

private:
    // program_ is declared before server_, and members are destroyed in reverse order. The server
    // is therefore destroyed before the folder that holds its settings and log.
    TempFolder program_{"defense"};
    std::unique_ptr<ApacheServer> server_;
};

using Figures = std::map<std::string, std::string>;

// The figures file's keys and values; every line must end in CR LF.
Figures ReadFigures(const std::string& path) {
    Figures figures;
    // A missing figures file reads as empty text and gives an empty map, so the polling loops
    // simply try again until the module has written it.
    std::istringstream lines(TempFolder::PathExists(path) ? TempFolder::ReadFile(path) : "");
    for (std::string line; std::getline(lines, line);) {
        // getline removes only the LF, so each line must still end in CR for the file to be in CR
        // LF form.
        EXPECT_TRUE(line.ends_with('\r')) << line;
        const auto equals = line.find('=');
        // The value runs from after '=' up to, but not including, the CR. For "ServerPid=123\r",
        // size 14 and '=' at 9 give a length of 14 - 9 - 2 = 3, so the value is "123".
        figures[line.substr(0, equals)] = line.substr(equals + 1, line.size() - equals - 2);
    }
    return figures;
}

// The server's worker processes that hold connections from `source`, each with how many: the
// connections' sockets in the kernel's TCP table, found among the workers' open files.
std::map<pid_t, int> ConnectionHolders(const ApacheServer& server, const std::string& source) {
    // inet_pton stores the address in network byte order in s_addr.
    in_addr address{};
    ::inet_pton(AF_INET, source.c_str(), &address);
    char remote[16];
    std::snprintf(remote, sizeof remote, "%08X:", static_cast<unsigned>(address.s_addr));
    char local[16];
    // The port is printed in host order as four hex digits, so port 8080 is ":1F90". It is matched
    // against the end of the local column.
    std::snprintf(local, sizeof local, ":%04X", static_cast<unsigned>(server.Port()));
    std::set<std::string> sockets;
    std::istringstream table(TempFolder::ReadFile("/proc/net/tcp"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, skip, inode;
        // Each row starts with the slot number, the local address and the remote address. The
        // header row is read too, but it matches neither pattern.
        fields >> slot >> localAddress >> remoteAddress;
        // The six tokens between the remote address and the inode are the state, queues, timer,
        // retransmits, uid and timeout. The token read next is the socket's inode.
        for (int i = 0; i < 6; ++i) {
            fields >> skip;
        }
        fields >> inode;
        if (localAddress.ends_with(local) && remoteAddress.starts_with(remote)) {
            // A process's descriptor for this socket links to "socket:[inode]", so the set holds
            // exactly the link texts to look for.
            sockets.insert("socket:[" + inode + "]");
        }
    }
    std::map<pid_t, int> holders;
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        const std::string name = process.path().filename();
        // Only numeric /proc entries are processes. One that ended after the listing no longer has
        // a stat file and is skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            !TempFolder::PathExists(process.path() / "stat")) {
            continue;
        }
        const std::string stat = TempFolder::ReadFile(process.path() / "stat");
        // The command name in stat sits inside parentheses and may itself contain ')' or spaces.
        // Parsing therefore starts two characters after the last ')', where the state and then the
        // parent pid follow.
        std::istringstream afterName(stat.substr(stat.rfind(')') + 2));
        std::string state;
        pid_t parent = 0;
        afterName >> state >> parent;
        // Only direct children of the server's main process are taken as workers; the server
        // itself and unrelated processes are skipped.
        if (parent != server.Pid()) {
            continue;
        }
        std::error_code error;
        // The error_code forms of the iterator and of read_symlink pass over a process that exits,
        // or whose descriptors cannot be read, instead of throwing.
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", error)) {
            if (sockets.contains(std::filesystem::read_symlink(fd.path(), error).string())) {
                // A worker holding several of the source's connections is counted once per
                // connection, which is the number the kill test compares with the error log.
                ++holders[static_cast<pid_t>(std::stoi(name))];
            }
        }
    }
    return holders;
}

// Uses two worker processes, so a client's requests may be spread over more than one process while
// its count must still be shared.
ApacheOptions TwoProcesses() {
    ApacheOptions options;
    options.processes = 2;
    return options;
}

// Two name-based sites on the server's address: the first (127.0.0.1) answers every host no site
// is configured for; the second is white.example.
ApacheOptions TwoSites() {
    ApacheOptions options;
    options.extraConfig =
        "<VirtualHost *>\n    ServerName 127.0.0.1\n</VirtualHost>\n"
        "<VirtualHost *>\n    ServerName white.example\n    ServerAlias www.white.example\n</VirtualHost>\n";
    return options;
}

using ApacheModule = testing_support::ApacheTest;

TEST_F(ApacheModule, UnusableSettingsNeverStopTheServer) {
    struct Case {
        const char* what;
        std::string ini;
    };
    const Case cases[] = {
        {"missing", DefenseServer::kNoFile},
        {"a folder", DefenseServer::kFolder},
        {"empty", ""},
        {"binary", std::string("\0\xff\xfe[\x01\x80\x81=\r\n\0", 12)},
        {"bad numbers", Ini({{"CCServerPower", "-1"},
                             {"CCMaxIpHits", "99999999999999999999"},
                             {"CCRefuseSeconds", "abc"},
                             {"CCBlackIpList", ",,300.1.1.1,::zz, ,"}})},
    };
    // Each case starts its own server. The module must warn in the error log and still let the
    // server start and serve a page.
    for (const Case& c : cases) {
        DefenseServer defense(c.ini);
        ASSERT_TRUE(defense.Server().Running()) << c.what << defense.Server().ErrorLog();
        EXPECT_EQ(Get(defense.Port(), "/a.html", "127.0.0.130").status, 200) << c.what;
        // At least one line tagged as a module warning shows that the unusable settings were
        // reported.
        EXPECT_GE(defense.Server().CountInErrorLog("[tesvo_cc:warn]"), 1u)
            << c.what << defense.Server().ErrorLog();
    }
}

TEST_F(ApacheModule, PageRateLocksAtTheCountForTheLockTimeThenLetsIn) {
    // With a rate of 3 and a 2-second lock, the fourth request for one page from one address is
    // refused.
    DefenseServer defense(Ini({{"CCServerPower", "3"}, {"CCRefuseSeconds", "2"}}));
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();

    // One page however it is spelled; the query is no part of it.
    std::vector<int> statuses;
    // The five spellings must count as one page: the escape %2e, the "//x/../" segments and the
    // query all fall away, so the fourth and fifth requests exceed the rate of 3.
    for (const char* path : {"/a.html", "/a%2ehtml", "//x/../a.html", "/a.html?q=1", "/a.html"}) {
        statuses.push_back(Get(defense.Port(), path, "127.0.0.2").status);
    }
    EXPECT_EQ(statuses, Join(Repeat(200, 3), Repeat(429, 2)));

    // The lock applies to the address as a whole, so a page it has not yet asked for is refused
    // too.
    const HttpReply refused = Get(defense.Port(), "/b.html", "127.0.0.2");
    EXPECT_EQ(refused.status, 429) << "every watched page is refused while locked";
    // Retry-After carries the rest of the lock in whole seconds. With a 2-second lock and a little
    // time already gone, it must lie between 1 and 2.
    const int retryAfter = std::atoi(refused.Header("retry-after").c_str());
    EXPECT_GE(retryAfter, 1);
    EXPECT_LE(retryAfter, 2);
    EXPECT_EQ(refused.Header("content-type"), "text/html; charset=utf-8");
    // The refusal body is an HTML page in UTF-8 that carries the text checked here.
    EXPECT_NE(refused.body.find("访问过于频繁"), std::string::npos);
    EXPECT_EQ(Get(defense.Port(), "/a.html", "127.0.0.3").status, 200) << "another address is not locked";

    // The lock ends after its time; /a.html itself stays over its rate for the rest of the 10 s.
    std::this_thread::sleep_for(2100ms);
    EXPECT_EQ(Get(defense.Port(), "/b.html", "127.0.0.2").status, 200) << "the lock has ended";

    const std::vector<std::string> records = defense.LogRecords();
    // Three refusals came from one lock-out, and the log must hold a single record naming the
    // address and the page that set the lock.
    ASSERT_EQ(records.size(), 1u) << "one record per lock-out, however many refusals";
    EXPECT_NE(records[0].find("IP:127.0.0.2"), std::string::npos) << records[0];
    EXPECT_NE(records[0].find("/a.html"), std::string::npos) << records[0];
    EXPECT_NE(records[0].find("原因:"), std::string::npos) << records[0];
}

TEST_F(ApacheModule, RequestsInProgressLockAndFinishWhenTheyEnd) {
    // The limit is two requests in progress. The 1-second lock lets the test see the address
    // readmitted soon after.
    DefenseServer defense(Ini({{"CCMaxIpHits", "2"}, {"CCRefuseSeconds", "1"}}), TwoProcesses());
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    // A 32 MiB answer is too large to be written out while the client reads nothing, so the worker
    // stays busy and the request stays in progress.
    defense.Server().Publish("big.bin", 32 << 20);
    const std::string request = "GET /big.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    {
        // Two clients that do not read keep their big answers in progress.
        const Connection first(defense.Port(), "127.0.0.4", 4096);
        const Connection second(defense.Port(), "127.0.0.4", 4096);
        first.Send(request);
        second.Send(request);
        // The pause lets both requests reach the workers and be counted before the third request
        // is made.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(Get(defense.Port(), "/a.html", "127.0.0.4").status, 429);
        EXPECT_EQ(Get(defense.Port(), "/a.html", "127.0.0.5").status, 200);
    }
    // Broken off by the client, both requests end; after the lock the address is let in again.
    std::this_thread::sleep_for(1500ms);
    // 1500 ms outlasts the 1-second lock. Three sequential requests never have more than one in
    // progress, so all three pass.
    EXPECT_EQ(Statuses(defense.Port(), 3, "127.0.0.4"), Repeat(200, 3));
}

TEST_F(ApacheModule, AKilledWorkersRequestsAreReleasedAndNoOneElses) {
    struct Case {
        const char* mpm;
        int processes;
        bool reloadFirst;    ///< the worker killed is of the generation before a graceful reload
        const char* ledger;  ///< for twice ServerLimit processes, four slots a thread and eight
    };
    // Each case names its MPM, its worker count, whether a reload comes first, and the ledger size
    // the module must log at start.
    const Case cases[] = {{"event", 2, false, "4 regions of 24 slots"},
                          {"event", 2, true, "8 regions of 24 slots"},
                          {"prefork", 8, false, "16 regions of 12 slots"}};
    // Uses two addresses: X shows the killed worker's requests freed, and Y shows that its
    // requests in surviving workers still count.
    const std::string x = "127.0.0.150";
    const std::string y = "127.0.0.151";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mpm) + (c.reloadFirst ? ", after a graceful reload" : ""));
        ApacheOptions options;
        options.mpm = c.mpm;
        options.processes = c.processes;
        if (c.reloadFirst) {
            // Room in the scoreboard for the new generation while the old one still serves.
            options.extraConfig = "ServerLimit " + std::to_string(2 * c.processes) + "\n";
        }
        // A limit of 3 lets each address hold exactly three requests. The 60-second lock means
        // that any lock once set would last the whole case.
        DefenseServer defense(Ini({{"CCMaxIpHits", "3"}, {"CCRefuseSeconds", "60"}}), options);
        ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
        // The ledger line must appear exactly once, with the size for this MPM and server limit.
        EXPECT_EQ(
            defense.Server().CountInErrorLog(std::string("ledger of requests in progress: ") + c.ledger), 1u)
            << defense.Server().ErrorLog();
        defense.Server().Publish("big.bin", 32 << 20);
        // A client that does not read its big answer keeps the request in progress.
        std::vector<std::unique_ptr<Connection>> held;
        // Opens a connection that never reads, asks for the big file and returns the status once
        // it arrives. The connection stays open in `held` until the case ends.
        const auto hold = [&](const std::string& source) {
            held.push_back(std::make_unique<Connection>(defense.Port(), source, 4096));
            held.back()->Send("GET /big.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
            return held.back()->ReadStatus();
        };
        // Holds six requests, three per address. Reaching the limit of 3 is allowed, so all six
        // are let in.
        for (const std::string& source : {x, x, x, y, y, y}) {
            ASSERT_EQ(hold(source), 200) << source;
        }
        if (c.reloadFirst) {
            // The held connections stay with the old generation's workers, so the worker killed
            // below belongs to that generation.
            defense.Server().GracefulReload();
            ASSERT_TRUE(defense.Server().WaitForErrorLog("resuming normal operations", 2))
                << defense.Server().ErrorLog();
        }

        // The worker holding most of X's requests is killed; it may hold some of Y's too.
        const std::map<pid_t, int> xs = ConnectionHolders(defense.Server(), x);
        // ys is not const, so that ys[victim] below yields 0 when the victim holds none of Y's
        // connections.
        std::map<pid_t, int> ys = ConnectionHolders(defense.Server(), y);
        ASSERT_FALSE(xs.empty());
        // Picks the worker with the most X connections; for xs {1001:1, 1002:2} the victim is
        // 1002.
        const auto victim = std::max_element(xs.begin(), xs.end(), [](const auto& a, const auto& b) {
                                return a.second < b.second;
                            })->first;
        const int killedX = xs.at(victim);
        const int killedY = ys[victim];
        // SIGKILL gives the worker no chance to run any cleanup of its own, so the release must
        // come from outside it.
        ASSERT_EQ(::kill(victim, SIGKILL), 0);
        // The log line must report the killed worker's X and Y requests together; for example, 2 +
        // 1 gives "3 requests in progress".
        EXPECT_TRUE(defense.Server().WaitForErrorLog("TCC0304: process " + std::to_string(victim) +
                                                         " ended with " + std::to_string(killedX + killedY) +
                                                         " requests in progress",
                                                     1))
            << defense.Server().ErrorLog();

        // Exactly the killed worker's requests were finished: each address gets that many back,
        // and its requests in the other workers still count.
        for (int i = 0; i < killedX; ++i) {
            // X had three requests in progress, and killedX of them ended with the worker. Exactly
            // killedX new held requests must be let in to bring X back to 3.
            EXPECT_EQ(hold(x), 200);
        }
        // A refusal here shows the count is back at 3, so X's requests in the surviving workers
        // were not released.
        EXPECT_EQ(Get(defense.Port(), "/a.html", x).status, 429);
        // Runs the same check for Y. When killedY is 0 the loop is skipped, and Y must still be at
        // its limit.
        for (int i = 0; i < killedY; ++i) {
            EXPECT_EQ(hold(y), 200);
        }
        EXPECT_EQ(Get(defense.Port(), "/a.html", y).status, 429);
        // A third address, touched by neither, is still served.
        EXPECT_EQ(Get(defense.Port(), "/a.html", "127.0.0.152").status, 200);
    }
}

TEST_F(ApacheModule, ListsDecideBeforeTheCounts) {
    // A rate of 2 means counted clients are refused from the third request. CCSpiders holds an
    // entry of two parts joined by '+'. CCWhiteList mixes a path, a configured site and a host
    // that no site is configured for.
    DefenseServer defense(Ini({{"CCServerPower", "2"},
                               {"CCWhiteIpList", "127.0.0.10,127.0.1.0/24"},
                               {"CCBlackIpList", "127.0.0.11"},
                               {"CCHttpReferer", "evil.example"},
                               {"CCSpiders", "goodbot,baidu+spider"},
                               {"CCWhiteList", "/free/,white.example,localhost"}}),
                          TwoSites());
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    struct Case {
        const char* what;
        const char* source;
        const char* path;
        const char* headers;
        std::vector<int> expected;
    };
    // The black referrer matches whatever the letter case of its host, and crawler names in the
    // user agent lead only to ordinary counting. The last case sends four requests where the
    // others send five or two.
    const Case cases[] = {
        {"white address", "127.0.0.10", "/a.html", "", Repeat(200, 5)},
        {"white range", "127.0.1.7", "/a.html", "", Repeat(200, 5)},
        {"black address", "127.0.0.11", "/a.html", "", Repeat(403, 2)},
        {"black referrer", "127.0.0.12", "/a.html", "Referer: http://EVIL.example/x\r\n", Repeat(403, 2)},
        // A crawler's user agent alone exempts nobody (CrawlerVerificationTest verifies addresses).
        {"crawler claim", "127.0.0.13", "/a.html", "User-Agent: Mozilla/5.0 (GoodBot/2.1)\r\n",
         Join(Repeat(200, 2), Repeat(429, 3))},
        {"crawler claim of two parts", "127.0.0.14", "/a.html", "User-Agent: Baiduspider-image\r\n",
         Join(Repeat(200, 2), Repeat(429, 3))},
        {"white URL", "127.0.0.15", "/free/a.html", "", Repeat(200, 5)},
        {"anyone else", "127.0.0.16", "/a.html", "User-Agent: baidu\r\n",
         Join(Repeat(200, 2), Repeat(429, 2))},
    };
    // Each case sends as many requests as it expects statuses, from its own address, so no case's
    // count reaches another.
    for (const Case& c : cases) {
        const auto expected = c.expected;
        EXPECT_EQ(Statuses(defense.Port(), static_cast<int>(expected.size()), c.source, c.path, c.headers),
                  expected)
            << c.what;
    }
    // A white host is a site the server is configured for, reached by the Host header (any letter
    // case, any port) or by an absolute URI; a host no site is configured for is counted.
    const struct {
        const char* request;
        std::vector<int> expected;
    } hosts[] = {
        {"GET /a.html HTTP/1.0\r\nHost: WHITE.example:8080\r\n\r\n", Repeat(200, 4)},
        {"GET http://white.example/a.html HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", Repeat(200, 4)},
        {"GET /a.html HTTP/1.0\r\nHost: localhost\r\n\r\n", Join(Repeat(200, 2), Repeat(429, 2))},
    };
    int source = 17;
    for (const auto& [request, expected] : hosts) {
        std::vector<int> statuses;
        const std::string address = "127.0.0." + std::to_string(source++);
        for (int i = 0; i < 4; ++i) {
            // Exchange sends the raw request text, so the Host header and an absolute URI can be
            // set freely.
            statuses.push_back(testing_support::Exchange(defense.Port(), request, address).status);
        }
        EXPECT_EQ(statuses, expected) << request;
    }
    // A black-listed address gets the forbidden page and, unlike a lock, no Retry-After header.
    const HttpReply forbidden = Get(defense.Port(), "/a.html", "127.0.0.11");
    EXPECT_NE(forbidden.body.find("拒绝访问"), std::string::npos);
    EXPECT_EQ(forbidden.Header("retry-after"), "");
}

TEST_F(ApacheModule, NothingAClientSendsFreesItFromARunningLock) {
    // Combines a 60-second lock, a crawler name and a white list, so each exemption a request
    // could claim is tried after the address is already locked.
    DefenseServer defense(Ini({{"CCServerPower", "2"},
                               {"CCRefuseSeconds", "60"},
                               {"CCSpiders", "baidu"},
                               {"CCWhiteList", "/free/,white.example,localhost"}}),
                          TwoSites());
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    // The third request sets the lock that every claim below must meet.
    EXPECT_EQ(Statuses(defense.Port(), 3, "127.0.0.40"), Join(Repeat(200, 2), Repeat(429, 1)));
    const struct {
        const char* what;
        std::string request;
    } claims[] = {
        {"a white site", "GET /a.html HTTP/1.0\r\nHost: white.example\r\n\r\n"},
        {"a host of the white list", "GET /a.html HTTP/1.0\r\nHost: localhost\r\n\r\n"},
        {"a white path", "GET /free/a.html HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
        {"a crawler", "GET /a.html HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: Baiduspider\r\n\r\n"},
    };
    for (const auto& [what, request] : claims) {
        // The running lock must prevail over the white host, the white-list host, the white path
        // and the crawler rule, so each claim is still refused.
        EXPECT_EQ(testing_support::Exchange(defense.Port(), request, "127.0.0.40").status, 429) << what;
    }
}

TEST_F(ApacheModule, TheShippedSettingsHoldNoEntryAClientCanClaim) {
    // Loads the settings file named by TESVO_SHIPPED_INI unchanged.
    DefenseServer defense(TempFolder::ReadFile(TESVO_SHIPPED_INI), TwoSites());
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    // Every claim a client can make, at once, from an address nobody verified.
    const std::string request =
        "GET /index.php HTTP/1.0\r\nHost: localhost\r\nUser-Agent: Mozilla/5.0 (compatible; Baiduspider/2.0; "
        "Googlebot/2.1; bingbot/2.0)\r\n\r\n";
    // Only lock refusals matter, so every other status, such as one for the unpublished
    // /index.php, is written as 0.
    std::vector<int> statuses;
    for (int i = 0; i < 14; ++i) {
        statuses.push_back(
            testing_support::Exchange(defense.Port(), request, "127.0.0.50").status == 429 ? 429 : 0);
    }
    // The shipped settings let twelve such requests through before the lock. The claimed crawler
    // names and the localhost host therefore exempt nobody whose address was never verified.
    EXPECT_EQ(statuses, Join(Repeat(0, 12), Repeat(429, 2)));
}

TEST_F(ApacheModule, SpellingsOfOneScriptCountAsOnePage) {
    // Every type is watched and .php is listed; with a rate of 3, the fourth request of one page
    // is refused.
    DefenseServer defense(Ini({{"CCServerPower", "3"}, {"CCRefuseSeconds", "60"}, {"CCFileType", ".php"}}));
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    // Path info, a trailing slash, letter case, escapes and a folder against its index page.
    const std::vector<std::vector<std::string>> groups = {
        {"/a.php", "/a.php/x", "/A.php/", "/a%2ephp/1/2", "/a.php/x.php"},
        {"/", "/index.php", "/index.html", "/Index.php/x", "//"},
    };
    // Uses one address per group so the two groups' counts stay apart.
    int source = 41;
    for (const auto& group : groups) {
        std::vector<int> statuses;
        const std::string address = "127.0.0." + std::to_string(source++);
        for (const std::string& path : group) {
            // Statuses other than 429 are folded to 0, since some spellings have no published file
            // behind them.
            statuses.push_back(Get(defense.Port(), path, address).status == 429 ? 429 : 0);
        }
        // The pattern 0, 0, 0, 429, 429 holds only if all five spellings in a group add to one
        // count.
        EXPECT_EQ(statuses, (std::vector<int>{0, 0, 0, 429, 429})) << group.front();
    }
}

TEST_F(ApacheModule, FileTypesChooseTheWatchedRequests) {
    // With CCWholeTypeFlag 0, only the listed types are watched. "HTM" is given without its dot
    // and in capitals.
    DefenseServer defense(
        Ini({{"CCWholeTypeFlag", "0"}, {"CCFileType", ".php,HTM"}, {"CCServerPower", "2"}}));
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    defense.Server().Publish("p.php", 10);
    defense.Server().Publish("B.HTM", 10);

    EXPECT_EQ(Statuses(defense.Port(), 4, "127.0.0.140", "/a.html"), Repeat(200, 4)) << "not watched";
    // The query names an .html file, but the type comes from the path alone, so these requests
    // count as .php.
    EXPECT_EQ(Statuses(defense.Port(), 3, "127.0.0.141", "/p.php?next=a.html"),
              Join(Repeat(200, 2), Repeat(429, 1)));
    // B.HTM matches the type listed as "HTM" without a dot.
    EXPECT_EQ(Statuses(defense.Port(), 3, "127.0.0.142", "/B.HTM"), Join(Repeat(200, 2), Repeat(429, 1)));
    EXPECT_EQ(Get(defense.Port(), "/a.html", "127.0.0.141").status, 200)
        << "a lock refuses watched requests only";
}

TEST_F(ApacheModule, ProxyHeadersAreRefusedExceptFromTheTrustedProxy) {
    ApacheOptions options;
    // mod_remoteip takes the client address from X-Forwarded-For, but only for requests from the
    // internal proxy 127.0.0.20.
    options.modules.push_back(std::string("remoteip_module ") + ApacheServer::kModules + "mod_remoteip.so");
    options.extraConfig = "RemoteIPHeader X-Forwarded-For\nRemoteIPInternalProxy 127.0.0.20\n";
    // CCRefuseAllAgentFlag 1 turns on the refusal of proxy headers that the first two checks show.
    DefenseServer defense(Ini({{"CCServerPower", "2"}, {"CCRefuseAllAgentFlag", "1"}}), options);
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    const int port = defense.Port();

    // From an address that is not the trusted proxy, X-Forwarded-For and Via each bring a 403,
    // while the same address without them is served.
    EXPECT_EQ(Get(port, "/a.html", "127.0.0.21", "X-Forwarded-For: 192.0.2.1\r\n").status, 403);
    EXPECT_EQ(Get(port, "/a.html", "127.0.0.21", "Via: 1.1 squid\r\n").status, 403);
    EXPECT_EQ(Get(port, "/a.html", "127.0.0.21").status, 200);
    // Behind the trusted proxy the real client is counted, and the proxy itself is never refused.
    EXPECT_EQ(Statuses(port, 3, "127.0.0.20", "/a.html", "X-Forwarded-For: 198.51.100.7\r\n"),
              Join(Repeat(200, 2), Repeat(429, 1)));
    // A second client behind the same proxy has its own count, so the first client's lock-out does
    // not lock the proxy's address.
    EXPECT_EQ(Statuses(port, 2, "127.0.0.20", "/a.html", "X-Forwarded-For: 198.51.100.8\r\n"),
              Repeat(200, 2));
    const std::vector<std::string> records = defense.LogRecords();
    ASSERT_FALSE(records.empty());
    // The record names the forwarded client, not the proxy 127.0.0.20.
    EXPECT_NE(records.back().find("IP:198.51.100.7"), std::string::npos) << records.back();
}

TEST_F(ApacheModule, RefusalRedirectsWhenARedirectIsSet) {
    // With a rate of 1 and redirect on, the second request gets a 302 to the configured URL
    // instead of a refusal page.
    DefenseServer defense(Ini({{"CCServerPower", "1"},
                               {"CCRedirectFlag", "1"},
                               {"CCRedirectUrl", "http://example.com/busy.html"}}));
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();

    EXPECT_EQ(Get(defense.Port(), "/a.html", "127.0.0.30").status, 200);
    const HttpReply redirected = Get(defense.Port(), "/a.html", "127.0.0.30");
    EXPECT_EQ(redirected.status, 302);
    EXPECT_EQ(redirected.Header("location"), "http://example.com/busy.html");
}

TEST_F(ApacheModule, SwitchedOffPassesEverything) {
    // The switch is Ini's second argument. With it at 0, a rate of 1 and a black-listed address
    // change nothing.
    DefenseServer defense(Ini({{"CCServerPower", "1"}, {"CCBlackIpList", "127.0.0.40"}}, "0"));
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();

    EXPECT_EQ(Statuses(defense.Port(), 4, "127.0.0.40"), Repeat(200, 4));
    // No record is written, so the log file never appears.
    EXPECT_TRUE(defense.LogRecords().empty());
}

TEST_F(ApacheModule, CountsAreSharedByEveryProcess) {
    ApacheOptions options;
    options.mpm = "prefork";
    options.processes = 4;
    // Writes each request's serving process id and client address to access.log in the server
    // folder, one pair per line.
    options.extraConfig = "LogFormat \"%P %a\" pids\nCustomLog access.log pids\n";
    // With a rate of 10, the last two of twelve requests from one address must be refused,
    // whichever process serves them.
    DefenseServer defense(Ini({{"CCServerPower", "10"}, {"CCRefuseSeconds", "30"}}), options);
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();

    // A prefork process serves one connection at a time: four kept-alive connections are served
    // by four processes, and the client's requests take turns among them.
    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i < 4; ++i) {
        // Four connections opened at once each take their own prefork process.
        connections.push_back(std::make_unique<Connection>(defense.Port(), "127.0.0.70"));
    }
    std::vector<int> statuses;
    for (int round = 0; round < 3; ++round) {
        for (const auto& connection : connections) {
            // Takes the connections in turn for three rounds of four, so the twelve requests come
            // through several processes yet land in one count.
            statuses.push_back(connection->Ask("GET /a.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status);
        }
    }
    EXPECT_EQ(statuses, Join(Repeat(200, 10), Repeat(429, 2)));

    std::set<std::string> pids;
    std::istringstream log(defense.Server().Folder().Read("access.log"));
    // Reads pid and address pairs until the stream ends.
    for (std::string pid, address; log >> pid >> address;) {
        pids.insert(pid);
    }
    EXPECT_GE(pids.size(), 2u) << "the requests were served by more than one process";
}

TEST_F(ApacheModule, LogLosesNoRecordWhenClearedOrReplaced) {
    // With a rate of 1 and a 60-second lock, four requests from one address make one lock-out and
    // one record. The black-listed address is refused all four times.
    DefenseServer defense(
        Ini({{"CCServerPower", "1"}, {"CCRefuseSeconds", "60"}, {"CCBlackIpList", "127.0.0.83"}}));
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    // Each lock-out uses four requests, and only the first is let in.
    const auto lockOut = [&](const std::string& source) { Statuses(defense.Port(), 4, source); };
    const auto hasAddress = [](const std::string& record, const std::string& address) {
        return record.find("IP:" + address + " ") != std::string::npos;
    };

    lockOut("127.0.0.80");
    lockOut("127.0.0.83");
    auto records = defense.LogRecords();
    ASSERT_EQ(records.size(), 2u) << "one record per lock-out and per black-listed address\n"
                                  << ::testing::PrintToString(records);
    EXPECT_TRUE(hasAddress(records[0], "127.0.0.80")) << records[0];
    EXPECT_TRUE(hasAddress(records[1], "127.0.0.83")) << records[1];

    // The console empties the file in place ...
    std::FILE* emptied = std::fopen(defense.Program().File("log/tesvo_cc.log").c_str(), "w");
    ASSERT_NE(emptied, nullptr);
    std::fclose(emptied);
    // The next record must land at the start of the emptied file and not at the old offset.
    lockOut("127.0.0.81");
    records = defense.LogRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(hasAddress(records[0], "127.0.0.81")) << records[0];

    // ... or saves its edited text as a new file renamed over the old one, keeping its owner.
    defense.Program().Write("log/saved.tmp", common::Utf8ToCp936("已保存的记录\r\n"));
    struct stat old {};
    ASSERT_EQ(::stat(defense.Program().File("log/tesvo_cc.log").c_str(), &old), 0);
    // The new file gets the old file's owner and group, so the server's account can go on writing
    // to it.
    ASSERT_EQ(::chown(defense.Program().File("log/saved.tmp").c_str(), old.st_uid, old.st_gid), 0);
    // rename puts a different file at the log's path. The next record must go into that file,
    // after the saved text.
    ASSERT_EQ(std::rename(defense.Program().File("log/saved.tmp").c_str(),
                          defense.Program().File("log/tesvo_cc.log").c_str()),
              0);
    lockOut("127.0.0.82");
    records = defense.LogRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], "已保存的记录");
    EXPECT_TRUE(hasAddress(records[1], "127.0.0.82")) << records[1];
}

TEST_F(ApacheModule, GracefulReloadTakesChangedSettingsAndKeepsTheCounts) {
    DefenseServer defense(Ini({{"CCServerPower", "2"}, {"CCRefuseSeconds", "60"}}));
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    EXPECT_EQ(Statuses(defense.Port(), 3, "127.0.0.90"), Join(Repeat(200, 2), Repeat(429, 1)));

    defense.Program().Write(
        "tesvo_cc.ini",
        Ini({{"CCServerPower", "4"}, {"CCRefuseSeconds", "60"}, {"CCBlackIpList", "127.0.0.91"}}));
    defense.Server().GracefulReload();
    ASSERT_TRUE(defense.Server().WaitForErrorLog("resuming normal operations", 2))
        << defense.Server().ErrorLog();
    // The short pause lets the new generation's workers take requests before the checks.
    std::this_thread::sleep_for(300ms);

    EXPECT_EQ(Statuses(defense.Port(), 1, "127.0.0.91"), Repeat(403, 1));
    // Under the new rate of 4, five requests give four 200s and one refusal.
    EXPECT_EQ(Statuses(defense.Port(), 5, "127.0.0.92"), Join(Repeat(200, 4), Repeat(429, 1)));
    EXPECT_EQ(Statuses(defense.Port(), 1, "127.0.0.90"), Repeat(429, 1)) << "a lock outlives the reload";
    // Apache's defaults: ServerLimit 16, ThreadLimit 64.
    EXPECT_EQ(defense.Server().CountInErrorLog("ledger of requests in progress: 32 regions of 264 slots, "
                                               "204927 bytes (kept from the previous load)"),
              1u)
        << defense.Server().ErrorLog();
}

TEST_F(ApacheModule, GracefulReloadWithAnotherTableSizeStartsAFreshTable) {
    DefenseServer defense(Ini({{"CCServerPower", "2"}, {"CCRefuseSeconds", "60"}}));
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    EXPECT_EQ(Statuses(defense.Port(), 3, "127.0.0.95"), Join(Repeat(200, 2), Repeat(429, 1)));

    std::string config = defense.Server().Folder().Read("httpd.conf");
    // 21 is the length of "TesvoCCTableSize 5000", so only the number changes, to 6000.
    config.replace(config.find("TesvoCCTableSize 5000"), 21, "TesvoCCTableSize 6000");
    defense.Server().Folder().Write("httpd.conf", config);
    defense.Server().GracefulReload();
    ASSERT_TRUE(defense.Server().WaitForErrorLog("resuming normal operations", 2))
        << defense.Server().ErrorLog();
    std::this_thread::sleep_for(300ms);

    EXPECT_EQ(Statuses(defense.Port(), 3, "127.0.0.95"), Join(Repeat(200, 2), Repeat(429, 1)));
    EXPECT_EQ(defense.Server().CountInErrorLog("table of 6000 addresses (new)"), 1u)
        << defense.Server().ErrorLog();
    // Two "bytes (new)" lines appear, one from the first start and one from this reload, so the
    // ledger was not kept.
    EXPECT_EQ(defense.Server().CountInErrorLog("bytes (new)"), 2u) << "the ledger is renewed with the table";
}

TEST_F(ApacheModule, BareLoadModuleDefendsFromItsOwnFolderAndPublishesFigures) {
    // No TesvoCC directives are given. The module, loaded from its own folder, must read its
    // settings there and write its log and figures beside them.
    TempFolder program("bare");
    ::chmod(program.Path().c_str(), 0755);
    // The module file is copied so that its folder is the test's folder.
    std::filesystem::copy_file(TESVO_MODULE_FILE, program.File("tesvo_cc.so"));
    program.Write("tesvo_cc.ini", Ini({{"CCServerPower", "2"}, {"CCRefuseSeconds", "60"}}));
    ::chmod(program.File("tesvo_cc.ini").c_str(), 0644);
    ApacheOptions options;
    options.modules.push_back("tesvo_cc_module " + program.File("tesvo_cc.so"));
    // The module counts the bytes itself: the administrator's status setting is left alone.
    options.extraConfig = "ExtendedStatus Off\n";
    ApacheServer server(options);
    ASSERT_TRUE(server.Running()) << server.ErrorLog();
    // Each page is 1000 bytes, so BytesSent must reach at least 2000 after two answers.
    server.Publish("a.html", 1000);

    // With a rate of 2, two requests are served and two refused.
    EXPECT_EQ(Statuses(server.Port(), 4, "127.0.0.100"), Join(Repeat(200, 2), Repeat(429, 2)));
    EXPECT_TRUE(program.Exists("log/tesvo_cc.log"));

    // The figures of the next second show the lock-out.
    Figures figures;
    // A sample may fall between a lock and the count of its refusal: wait for both.
    for (int attempt = 0;
         attempt < 40 && (figures["LockedAddresses"] != "1" || figures["RefusedRequests"] != "2");
         ++attempt) {
        // Polls every 100 ms for up to 4 s.
        std::this_thread::sleep_for(100ms);
        figures = ReadFigures(program.File("tesvo_cc.figures"));
    }
    // The file must hold exactly eight keys.
    ASSERT_EQ(figures.size(), 8u);
    EXPECT_EQ(figures["DroppedRecords"], "0");
    EXPECT_EQ(figures["ServerPid"], std::to_string(server.Pid()));
    // Seconds since 1970 are exact in a double.
    EXPECT_NEAR(static_cast<double>(std::stoll(figures["UpdatedAt"])),
                static_cast<double>(std::time(nullptr)), 3);
    EXPECT_EQ(figures["LockedAddresses"], "1");
    EXPECT_EQ(figures["RefusedRequests"], "2");
    // Two served pages of 1000 bytes each, plus their headers, give at least 2000.
    EXPECT_GE(std::stoull(figures["BytesSent"]), 2000u);
    EXPECT_LE(std::stoull(figures["CurrentConnections"]), std::stoull(figures["MaximumConnections"]));
}

TEST_F(ApacheModule, DroppedRecordsAreNotedOnceAndCounted) {
    // With a rate of 1, two requests from one address make a lock-out and one record to write.
    DefenseServer defense(Ini({{"CCServerPower", "1"}, {"CCRefuseSeconds", "60"}}));
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    const std::string log = defense.Program().File("log/tesvo_cc.log");
    const auto lockOut = [&](int first, int count) {
        for (int i = first; i < first + count; ++i) {
            // Each address's second request must be refused, so each address adds exactly one
            // record to write or drop.
            EXPECT_EQ(Statuses(defense.Port(), 2, "127.0.3." + std::to_string(i)).back(), 429);
        }
    };
    // A log at its cap, then a log the server cannot write at all.
    defense.Program().Write("log/tesvo_cc.log", "");
    ::chmod(log.c_str(), 0666);  // the server's account may write it
    // resize_file extends the empty log to 100 MiB, the size this case treats as the cap, so the
    // next three records are dropped.
    std::filesystem::resize_file(log, 100ull << 20);
    lockOut(1, 3);
    std::filesystem::remove(log);
    // A directory at the log's path cannot be opened as a file, so the next two records are
    // dropped too, for 3 + 2 = 5.
    std::filesystem::create_directory(log);
    lockOut(4, 2);

    Figures figures;
    for (int attempt = 0; attempt < 40 && figures["DroppedRecords"] != "5"; ++attempt) {
        std::this_thread::sleep_for(100ms);
        figures = ReadFigures(defense.Program().File("tesvo_cc.figures"));
    }
    EXPECT_EQ(figures["DroppedRecords"], "5");
    // Each kind of drop is reported once in the error log, however many records it lost.
    EXPECT_EQ(defense.Server().CountInErrorLog("TCC0108"), 1u) << defense.Server().ErrorLog();
    EXPECT_EQ(defense.Server().CountInErrorLog("TCC0107"), 1u) << defense.Server().ErrorLog();
}

TEST_F(ApacheModule, AnAddressHeaderBelievedFromEveryPeerIsWarnedOf) {
    // Each case starts a server and counts TCC0109 lines. The warning must appear when
    // RemoteIPHeader is set with no RemoteIPInternalProxy or RemoteIPTrustedProxy configured
    // alongside it.
    const struct {
        const char* config;
        std::size_t warnings;
    } cases[] = {
        {"RemoteIPHeader X-Forwarded-For\n", 1},
        {"RemoteIPHeader X-Forwarded-For\nRemoteIPInternalProxy 10.0.0.5\n", 0},
        {"<VirtualHost *>\n    ServerName a.example\n    RemoteIPHeader X-Real-IP\n</VirtualHost>\n", 1},
        {"RemoteIPTrustedProxy 192.0.2.1\n<VirtualHost *>\n    RemoteIPHeader X-Real-IP\n</VirtualHost>\n",
         0},
    };
    for (const auto& c : cases) {
        ApacheOptions options;
        options.modules.push_back("remoteip_module " + std::string(ApacheServer::kModules) +
                                  "mod_remoteip.so");
        options.extraConfig = c.config;
        // Ini({}) gives only the defaults, which is enough to load the module.
        DefenseServer defense(Ini({}), options);
        ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
        EXPECT_EQ(defense.Server().CountInErrorLog("TCC0109"), c.warnings)
            << c.config << defense.Server().ErrorLog();
    }
}

TEST_F(ApacheModule, HostileRequestsNeverStopTheServer) {
    // Opens a second listener on the IPv6 loopback, on a port found free.
    const int v6Port = testing_support::FreeLoopbackPort();
    ApacheOptions options;
    options.extraConfig = "Listen [::1]:" + std::to_string(v6Port) + "\n";
    // Sets a rate of 3 for the IPv6 check, turns on the refusal of proxy headers, and adds a
    // crawler name that the last request carries after non-ASCII bytes.
    DefenseServer defense(Ini({{"CCServerPower", "3"}, {"CCRefuseAllAgentFlag", "1"}, {"CCSpiders", "bot"}}),
                          options);
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    const std::string big(8192, 'a');
    std::string manyProxies;
    // Builds 100 separate X-Forwarded-For headers.
    for (int i = 0; i < 100; ++i) {
        manyProxies += "X-Forwarded-For: 10.0.0." + std::to_string(i) + "\r\n";
    }
    // The requests have no Host, 8 KiB headers, many proxy headers, an oversized target, bad
    // escapes, a foreign absolute URI, OPTIONS *, broken header lines and a binary opening. Each
    // only has to be answered or closed.
    const std::string requests[] = {
        "GET /a.html HTTP/1.0\r\n\r\n",
        "GET /a.html HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: " + big + "\r\nReferer: " + big + "\r\n\r\n",
        "GET /a.html HTTP/1.0\r\nHost: 127.0.0.1\r\n" + manyProxies + "\r\n",
        "GET /" + std::string(7000, 'x') + "?" + big + " HTTP/1.0\r\nHost: h\r\n\r\n",
        "GET /%zz/%00/../../a.html HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n",
        "GET http://other.example/a.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
        "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
        "GET /a.html HTTP/1.1\r\nHost: [::1\r\nNo colon here\r\n\r\n",
        std::string("\x16\x03\x01\x00\xff\x01\x00\x00\xfb\x03\x03", 11) + big + "\r\n\r\n",
        "GET /a.html HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: \xff\xfe\x80"
        "bot\r\n\r\n",
    };
    int source = 1;
    // Each request comes from its own 127.0.1.x address, so no count nears a lock. ReadAll waits
    // until the server has finished with the connection.
    for (const std::string& request : requests) {
        const Connection connection(defense.Port(), "127.0.1." + std::to_string(source++));
        connection.Send(request);
        connection.ReadAll();
    }

    // An IPv6 client is counted and locked like any other.
    std::vector<int> v6;
    // Makes four fresh IPv6 connections; the rate of 3 lets three in and refuses the fourth.
    for (int i = 0; i < 4; ++i) {
        const Connection connection(v6Port, {}, 0, "::1");
        ASSERT_TRUE(connection.Connected());
        v6.push_back(connection.Ask("GET /a.html HTTP/1.0\r\nHost: [::1]\r\n\r\n").status);
    }
    EXPECT_EQ(v6, Join(Repeat(200, 3), Repeat(429, 1)));
    const auto records = defense.LogRecords();
    ASSERT_FALSE(records.empty());
    // The IPv6 address follows "IP:" as it is written, then a space.
    EXPECT_NE(records.back().find("IP:::1 "), std::string::npos) << records.back();

    // An untouched IPv4 address is still served after all the requests above.
    EXPECT_EQ(Get(defense.Port(), "/a.html", "127.0.0.110").status, 200);
    // An "exit signal" line would mean a worker died while handling the requests above.
    EXPECT_EQ(defense.Server().CountInErrorLog("exit signal"), 0u) << defense.Server().ErrorLog();
}

TEST_F(ApacheModule, DirectivesAreCheckedWhenTheConfigurationIs) {
    // Only httpd -t runs, so each case checks a configuration without starting a server.
    const TempFolder folder("directives");
    struct Case {
        const char* lines;
        bool accepted;
    };
    // TesvoCCTableSize is accepted from 1000 to 10000000 inclusive, and only as a plain decimal.
    // The log folder may be quoted and contain a space, but it is rejected inside a VirtualHost.
    const Case cases[] = {
        {"TesvoCCTableSize 1000", true},
        {"TesvoCCTableSize 10000000", true},
        {"TesvoCCTableSize 999", false},
        {"TesvoCCTableSize 10000001", false},
        {"TesvoCCTableSize 5000x", false},
        {"TesvoCCTableSize -5000", false},
        {"TesvoCCConfigFile relative/tesvo_cc.ini", true},
        {"<IfModule tesvo_cc_module>\nTesvoCCLogFolder \"/srv/tesvo cc/log\"\n</IfModule>", true},
        {"<VirtualHost 127.0.0.1:80>\nTesvoCCLogFolder /tmp\n</VirtualHost>", false},
    };
    for (const Case& c : cases) {
        // Builds a minimal configuration: ServerRoot, a name, an error log, the event MPM and the
        // module, followed by the case's lines.
        folder.Write("httpd.conf", "ServerRoot " + folder.Path() + "\nServerName localhost\nErrorLog " +
                                       folder.File("error.log") + "\nLoadModule mpm_event_module " +
                                       ApacheServer::kModules +
                                       "mod_mpm_event.so\nLoadModule tesvo_cc_module " + TESVO_MODULE_FILE +
                                       "\n" + c.lines + "\n");
        const std::string command =
            std::string(ApacheServer::kBinary) + " -t -f " + folder.File("httpd.conf") + " >/dev/null 2>&1";
        // httpd -t exits with 0 when the configuration is accepted, so std::system returns 0.
        EXPECT_EQ(std::system(command.c_str()) == 0, c.accepted) << c.lines;
    }
}

TEST_F(ApacheModule, FiguresGoOnWhileEveryWorkerIsBusy) {
    ApacheOptions options;
    options.mpm = "prefork";
    options.processes = 2;
    // Uses two prefork workers, both of which are then held by clients that do not read.
    DefenseServer defense(Ini({}), options);
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    defense.Server().Publish("big.bin", 32 << 20);
    const std::string figuresPath = defense.Program().File("tesvo_cc.figures");

    // Two clients that do not read hold both workers: the status page could not answer now.
    const Connection first(defense.Port(), "127.0.0.120", 4096);
    const Connection second(defense.Port(), "127.0.0.121", 4096);
    first.Send("GET /big.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    second.Send("GET /big.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    std::this_thread::sleep_for(300ms);
    // The figures must carry a time later than this second, that is, written after both workers
    // became busy.
    const long long since = static_cast<long long>(std::time(nullptr));
    Figures figures;
    // Polls for up to 3 s.
    for (int attempt = 0; attempt < 30; ++attempt) {
        std::this_thread::sleep_for(100ms);
        figures = ReadFigures(figuresPath);
        // UpdatedAt is parsed only once it is present, so stoll never sees an empty string.
        if (!figures["UpdatedAt"].empty() && std::stoll(figures["UpdatedAt"]) > since) {
            break;
        }
    }
    ASSERT_FALSE(figures["UpdatedAt"].empty());
    EXPECT_GT(std::stoll(figures["UpdatedAt"]), since) << "rewritten while the workers are busy";
    // Both held connections must show in the current count and in the highest count.
    EXPECT_GE(std::stoull(figures["CurrentConnections"]), 2u);
    EXPECT_GE(std::stoull(figures["MaximumConnections"]), 2u);
}

TEST_F(ApacheModule, TheHighestFigureCountsFromTheLastRestartAsTheStatusPagesDoes) {
    DefenseServer defense(Ini({}));
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    defense.Server().Publish("big.bin", 32 << 20);
    const std::string figuresPath = defense.Program().File("tesvo_cc.figures");
    // The first figures written after `since`; a loaded machine may take seconds to get there.
    const auto maximumAfter = [&](long long since) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::this_thread::sleep_for(100ms);
            Figures figures = ReadFigures(figuresPath);
            if (!figures["UpdatedAt"].empty() && std::stoll(figures["UpdatedAt"]) > since) {
                return std::stoull(figures["MaximumConnections"]);
            }
        }
        return ~0ull;
    };
    {
        // Six clients that do not read hold six answers in progress.
        std::vector<std::unique_ptr<Connection>> held;
        // Uses six distinct addresses, so no address reaches a limit.
        for (int i = 0; i < 6; ++i) {
            held.push_back(
                std::make_unique<Connection>(defense.Port(), "127.0.0." + std::to_string(122 + i), 4096));
            held.back()->Send("GET /big.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        }
        std::this_thread::sleep_for(300ms);
        // The highest figure must reach at least the six held connections.
        EXPECT_GE(maximumAfter(static_cast<long long>(std::time(nullptr))), 6u);
    }
    // A worker still writing to a client that has gone is busy, and counts after a reload as it
    // should: the reload waits until the six are over (slow on a loaded machine).
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Waits up to 10 s until at most one connection is current, so the six held ones are over
        // before the reload.
        Figures figures = ReadFigures(figuresPath);
        if (!figures["CurrentConnections"].empty() && std::stoull(figures["CurrentConnections"]) <= 1) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    // After the reload, the highest figure must start over, as the status page's does.
    defense.Server().GracefulReload();
    ASSERT_TRUE(defense.Server().WaitForErrorLog("resuming normal operations", 2))
        << defense.Server().ErrorLog();
    std::this_thread::sleep_for(300ms);
    // A value of at most 1 allows only for a connection made since the reload.
    EXPECT_LE(maximumAfter(static_cast<long long>(std::time(nullptr))), 1u)
        << "counted afresh from the reload";
}

TEST_F(ApacheModule, FiguresThatCannotBeWrittenAreReportedOnceAndTheServerServes) {
    // Builds its own setup instead of DefenseServer, so the figures file can point into a folder
    // that does not exist.
    const TempFolder program("figures");
    ::chmod(program.Path().c_str(), 0755);
    program.Write("tesvo_cc.ini", Ini({}));
    ::chmod(program.File("tesvo_cc.ini").c_str(), 0644);
    ApacheOptions options;
    options.modules.push_back(std::string("tesvo_cc_module ") + TESVO_MODULE_FILE);
    options.extraConfig = "TesvoCCConfigFile " + program.File("tesvo_cc.ini") + "\nTesvoCCLogFolder " +
                          program.File("log") + "\nTesvoCCFiguresFile " +
                          program.File("missing/tesvo_cc.figures") + "\n";
    ApacheServer server(options);
    ASSERT_TRUE(server.Running()) << server.ErrorLog();
    server.Publish("a.html", 10);

    // 2.5 s leaves time for more than one attempt to write the figures, so a single report shows
    // the failure is not reported again each time.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(server.CountInErrorLog("cannot publish the figures"), 1u) << server.ErrorLog();
    // Even though the figures cannot be written, a page is still served.
    EXPECT_EQ(Get(server.Port(), "/a.html").status, 200);
}

}  // namespace
