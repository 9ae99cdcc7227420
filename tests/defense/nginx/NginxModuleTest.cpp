// The module loaded into Debian's nginx on loopback: the shared table of every key's effect, counts
// shared by two worker processes, a reload that keeps counts and locks, the log, the figures file,
// the directives and hostile requests.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Text.h"
#include "defense/DefenseCases.h"
#include "defense/nginx/NginxTest.h"
#include "support/ApacheServer.h"
#include "support/NginxServer.h"
#include "support/TempFolder.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Runs nginx with the module loaded, sends requests from distinct loopback source addresses, and
// checks the statuses, the error log lines, the module's own log records and the figures file.
// NginxDefense writes the settings into a fresh program folder, points the module's directives at
// that folder, and starts a server with the defense pages published. ReadFigures and
// WaitForFigures poll the key=value figures file until a condition holds. Answers splits the bytes
// of one connection into its replies. Almost every case builds its own NginxDefense, so counts and
// locks do not carry from one case into the next.
class NginxModule : public NginxTest {};

// A program folder of the defense (settings, log, figures) and an nginx that loads the module
// with the directives pointing there.
class NginxDefense {
public:
    explicit NginxDefense(const std::string& ini, NginxOptions options = {}, bool directives = true) {
        ::chmod(program_.Path().c_str(), 0755);
        program_.Write("tesvo_cc.ini", ini);
        ::chmod(program_.File("tesvo_cc.ini").c_str(), 0644);
        // Prepended, so load_module comes ahead of any main-context lines the caller passed in
        // options.main.
        options.main = "load_module " + std::string(TESVO_NGINX_MODULE_FILE) + ";\n" + options.main;
        // With directives false, only the load_module line is added and the http block is left as
        // the caller gave it.
        if (directives) {
            options.http += "\n    tesvo_cc_config_file " + program_.File("tesvo_cc.ini") +
                            ";\n    tesvo_cc_log_folder " + program_.File("log") +
                            ";\n    tesvo_cc_figures_file " + program_.File("tesvo_cc.figures") +
                            ";\n    tesvo_cc_table_size 5000;\n";
        }
        // Started only after the options are complete, because the settings and the directives
        // must be in place before nginx loads the module.
        server_ = std::make_unique<NginxServer>(options);
        // Creates html/free in the server's folder before the pages are published into it.
        std::filesystem::create_directories(server_->Folder().File("html/free"));
        for (const auto& [name, bytes] : DefensePages()) {
            server_->Publish(name, bytes);
        }
    }

    NginxServer& Server() { return *server_; }
    int Port() const { return server_->Port(); }
    const TempFolder& Program() const { return program_; }

    // Each record ends in CR LF and is stored in CP936. It is converted to UTF-8 so tests can
    // match it against UTF-8 literals. A missing log gives an empty vector. A trailing fragment
    // without CR LF fails the test and is dropped.
    std::vector<std::string> LogRecords() const {
        std::vector<std::string> records;
        if (!program_.Exists("log/tesvo_cc.log")) {
            return records;
        }
        const std::string raw = program_.Read("log/tesvo_cc.log");
        for (std::size_t at = 0; at < raw.size();) {
            const auto end = raw.find("\r\n", at);
            EXPECT_NE(end, std::string::npos) << "a record without CR LF";
            if (end == std::string::npos) {
                break;
            }
            records.push_back(common::Cp936ToUtf8(raw.substr(at, end - at)));
            at = end + 2;
        }
        return records;
    }

private:
    TempFolder program_{"defense"};
    std::unique_ptr<NginxServer> server_;
};

using Figures = std::map<std::string, std::string>;

// A missing file gives an empty map. Each line must end in CR. The value runs from after the first
// '=' up to that CR. For example, "ServerPid=123\r" has size 14 and '=' at 9, so the value is
// substr(10, 3), which is "123".
Figures ReadFigures(const std::string& path) {
    Figures figures;
    std::istringstream lines(TempFolder::PathExists(path) ? TempFolder::ReadFile(path) : "");
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.ends_with('\r')) << line;
        const auto equals = line.find('=');
        figures[line.substr(0, equals)] = line.substr(equals + 1, line.size() - equals - 2);
    }
    return figures;
}

// Waits until the figures file says `key` satisfies `ok`; the last figures read.
template <typename Predicate>
Figures WaitForFigures(const std::string& path, Predicate ok, std::chrono::milliseconds limit = 10s) {
    // Reads once before the first check, so a file that already satisfies ok returns at once.
    // After that it polls every 100 ms. Past the limit it returns the last read anyway, so the
    // caller's own assertions report what was seen.
    const auto end = std::chrono::steady_clock::now() + limit;
    Figures figures = ReadFigures(path);
    while (!ok(figures) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        figures = ReadFigures(path);
    }
    return figures;
}

// -1 tells a missing key apart from a figure of 0. A value that is not a number reads as 0 through
// atoll.
long long Number(const Figures& figures, const std::string& key) {
    const auto found = figures.find(key);
    return found == figures.end() ? -1 : std::atoll(found->second.c_str());
}

// The answers one connection carried, in order, each read to its Content-Length; "status
// connection-header" for each, so a test sees both what came back and whether the server meant to
// keep the connection.
std::vector<std::string> Answers(const std::string& raw) {
    std::vector<std::string> answers;
    for (std::size_t at = 0; at < raw.size();) {
        const auto headEnd = raw.find("\r\n\r\n", at);
        // A reply that does not start with an HTTP/1.1 status line, or has no blank line ending
        // its head, is recorded with its first 40 bytes, and parsing stops there.
        if (headEnd == std::string::npos || raw.compare(at, 9, "HTTP/1.1 ") != 0) {
            answers.push_back("unreadable: " + raw.substr(at, 40));
            break;
        }
        // The head is lowercased so header names and values match whatever case the server used.
        std::string head = raw.substr(at, headEnd - at);
        for (char& c : head) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // Searching for CR LF before the name means the status line is never taken for a header.
        // The value starts 4 bytes past the match (CR LF, then ": ") plus the name's length. For
        // the last header, find returns npos and substr clamps the length to the end of the head.
        const auto field = [&head](const std::string& name) {
            const auto found = head.find("\r\n" + name + ": ");
            return found == std::string::npos
                       ? std::string()
                       : head.substr(found + name.size() + 4,
                                     head.find("\r\n", found + 2) - found - name.size() - 4);
        };
        // Characters 9 to 11 are the three-digit status, for example "429 keep-alive".
        answers.push_back(head.substr(9, 3) + " " + field("connection"));
        // The body is skipped by Content-Length. With no such header atoll reads the empty string
        // as 0, and the next reply is taken to start right after the blank line.
        at = headEnd + 4 + static_cast<std::size_t>(std::atoll(field("content-length").c_str()));
    }
    return answers;
}

TEST_F(NginxModule, EveryKeyOnTheWireAsTheTableSays) {
    for (const DefenseCase& c : DefenseCases()) {
        // A new server and folder for each case, so one case's counts cannot lock out the next.
        NginxDefense defense(DefenseIni(c.keys));
        ASSERT_TRUE(defense.Server().Running()) << c.what << defense.Server().ErrorLog();
        RunDefenseCase(c, defense.Port());
    }
}

TEST_F(NginxModule, UnusableSettingsNeverStopTheServer) {
    struct Case {
        const char* what;
        std::string ini;
    };
    // Each file must still leave the server running and serving. It must produce at least one
    // warning and exactly one TCC0610 line stating the defense's state.
    const Case cases[] = {
        {"empty", ""},
        {"binary", std::string("\0\xff\xfe[\x01\x80\x81=\r\n\0", 12)},
        {"bad numbers",
         DefenseIni({{"CCServerPower", "-1"}, {"CCMaxIpHits", "abc"}, {"CCBlackIpList", ",,300.1.1.1,"}})},
    };
    for (const Case& c : cases) {
        NginxDefense defense(c.ini);
        ASSERT_TRUE(defense.Server().Running()) << c.what << defense.Server().ErrorLog();
        EXPECT_EQ(Get(defense.Port(), "/a.html", "127.0.0.85").status, 200) << c.what;
        EXPECT_GE(defense.Server().CountInErrorLog("[warn]"), 1u) << c.what << defense.Server().ErrorLog();
        EXPECT_EQ(defense.Server().CountInErrorLog("TCC0610: defense "), 1u)
            << c.what << defense.Server().ErrorLog();
    }
    // A settings file that is not there: the defense is off, the server serves.
    TempFolder program("program");
    ::chmod(program.Path().c_str(), 0755);
    // Built by hand so the settings directive can name a file that does not exist.
    NginxOptions options;
    options.main = "load_module " + std::string(TESVO_NGINX_MODULE_FILE) + ";\n";
    options.http = "    tesvo_cc_config_file /nonexistent/tesvo_cc.ini;\n    tesvo_cc_log_folder " +
                   program.File("log") + ";\n    tesvo_cc_figures_file " + program.File("tesvo_cc.figures") +
                   ";\n";
    NginxServer server(options);
    ASSERT_TRUE(server.Running()) << server.ErrorLog();
    server.Publish("a.html", 10);
    EXPECT_EQ(Get(server.Port(), "/a.html", "127.0.0.86").status, 200);
    // A missing settings file is reported once as TCC0002, and the defense is logged as off.
    EXPECT_EQ(server.CountInErrorLog("TCC0002"), 1u) << server.ErrorLog();
    EXPECT_EQ(server.CountInErrorLog("TCC0610: defense off"), 1u) << server.ErrorLog();
}

TEST_F(NginxModule, BareLoadModuleDefendsFromItsOwnFolderAndPublishesFigures) {
    // The module file in a program folder of its own, beside its settings.
    TempFolder program("program");
    ::chmod(program.Path().c_str(), 0755);
    // No tesvo_cc directives are given: the settings, log folder and figures file are all found in
    // the folder the module file was loaded from.
    std::filesystem::copy_file(TESVO_NGINX_MODULE_FILE, program.File("ngx_http_tesvo_cc_module.so"));
    program.Write("tesvo_cc.ini", DefenseIni({{"CCServerPower", "2"}}));
    // A link planted at the figures file's name is replaced, never written through.
    program.Write("target", "untouched");
    std::filesystem::create_symlink(program.File("target"), program.File("tesvo_cc.figures"));
    NginxOptions options;
    options.main = "load_module " + program.File("ngx_http_tesvo_cc_module.so") + ";\n";
    NginxServer server(options);
    ASSERT_TRUE(server.Running()) << server.ErrorLog();
    server.Publish("a.html", 10);

    EXPECT_EQ(Get(server.Port(), "/a.html", "127.0.0.60").status, 200);
    EXPECT_EQ(Get(server.Port(), "/a.html", "127.0.0.60").status, 200);
    EXPECT_EQ(Get(server.Port(), "/a.html", "127.0.0.60").status, 429);
    EXPECT_EQ(server.CountInErrorLog("TCC0610: defense on, settings " + program.File("tesvo_cc.ini")), 1u)
        << server.ErrorLog();
    // Without tesvo_cc_table_size, the table holds 100000 addresses, and it is newly made on this
    // first load.
    EXPECT_EQ(server.CountInErrorLog("table of 100000 addresses (new)"), 1u) << server.ErrorLog();
    ASSERT_TRUE(program.Exists("log/tesvo_cc.log"));
    struct stat folder {};
    ASSERT_EQ(::stat(program.File("log").c_str(), &folder), 0);
    // Checked only when the tests run as root. Under other users nginx cannot change a folder's
    // owner, so the check would mean nothing.
    if (::geteuid() == 0) {
        EXPECT_NE(folder.st_uid, 0u) << "the log folder is made for nginx's user";
    }
    // Each worker adds the bytes it sent once a second: a figure written before that has none yet.
    const Figures figures = WaitForFigures(program.File("tesvo_cc.figures"), [&](const Figures& f) {
        return Number(f, "LockedAddresses") == 1 && Number(f, "ServerPid") == server.Pid() &&
               Number(f, "BytesSent") > 0;
    });
    EXPECT_EQ(Number(figures, "ServerPid"), server.Pid());
    EXPECT_EQ(Number(figures, "LockedAddresses"), 1);
    EXPECT_EQ(Number(figures, "RefusedRequests"), 1);
    EXPECT_GT(Number(figures, "BytesSent"), 0);
    // UpdatedAt is in Unix seconds and must lie within 5 seconds of now.
    EXPECT_LE(std::abs(Number(figures, "UpdatedAt") - static_cast<long long>(std::time(nullptr))), 5);
    // The file must hold exactly these eight keys, no more and no fewer.
    const std::set<std::string> keys = {"ServerPid",          "UpdatedAt",     "CurrentConnections",
                                        "MaximumConnections", "BytesSent",     "LockedAddresses",
                                        "RefusedRequests",    "DroppedRecords"};
    std::set<std::string> found;
    for (const auto& [key, value] : figures) {
        found.insert(key);
    }
    EXPECT_EQ(found, keys);
    // The figures file is now a regular file, and the link's target still holds its original text.
    EXPECT_FALSE(std::filesystem::is_symlink(program.File("tesvo_cc.figures")));
    EXPECT_EQ(program.Read("target"), "untouched");
}

// A request as sent, with its own Host header.
int StatusFor(int port, const std::string& source, const std::string& path, const std::string& host) {
    // The request is written out whole, so the Host header is exactly the given one.
    return Exchange(port, "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n", source).status;
}

TEST_F(NginxModule, TheServerBlocksNamesAreTheSiteAndAnIndexPageCountsOnce) {
    // The configured name (server_name 127.0.0.1) is white, whatever the client names.
    {
        // With CCServerPower 1, a second counted request would be refused. Three 200s under any
        // Host therefore show that the white name is matched against the server block's name.
        NginxDefense defense(DefenseIni({{"CCServerPower", "1"}, {"CCWhiteList", "127.0.0.1"}}));
        ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
        for (const char* host : {"127.0.0.1", "elsewhere.example", "127.0.0.1"}) {
            EXPECT_EQ(StatusFor(defense.Port(), "127.0.0.82", "/a.html", host), 200) << host;
        }
    }
    // A name no server block has is counted, however the client spells its Host.
    {
        // white.example is in the white list but is no server block's name, so the second request
        // is refused.
        NginxDefense defense(DefenseIni({{"CCServerPower", "1"}, {"CCWhiteList", "white.example"}}));
        ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
        EXPECT_EQ(StatusFor(defense.Port(), "127.0.0.83", "/a.html", "white.example"), 200);
        EXPECT_EQ(StatusFor(defense.Port(), "127.0.0.83", "/a.html", "white.example"), 429);
    }
    // "/" is served by an internal redirect to its index page: one request, counted once.
    NginxDefense defense(DefenseIni({{"CCServerPower", "2"}}));
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    // Published after start. With CCServerPower 2, counting the internal redirect as a second
    // request would have refused the second "/".
    defense.Server().Publish("index.html", 10);
    EXPECT_EQ(Get(defense.Port(), "/", "127.0.0.84").status, 200);
    EXPECT_EQ(Get(defense.Port(), "/", "127.0.0.84").status, 200);
    EXPECT_EQ(Get(defense.Port(), "/", "127.0.0.84").status, 429);
}

TEST_F(NginxModule, TwoWorkersShareOneCountAndTheLogNamesTheLock) {
    NginxOptions options;
    // reuseport: the kernel spreads the connections over both workers.
    options.listen = " reuseport";
    // The access log records each request's worker pid, so the test can tell which worker served
    // it.
    options.http = "    log_format workers '$pid $remote_addr $status';\n";
    options.server = "        access_log workers.log workers;\n";
    NginxDefense defense(DefenseIni({{"CCServerPower", "10"}, {"CCRefuseSeconds", "60"}}), options);
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();

    std::vector<int> statuses;
    std::set<std::string> workers;
    // Stops at the first 429, or after 40 tries. With CCServerPower 10, exactly ten 200s are
    // expected before it.
    for (int i = 0; i < 40 && (statuses.empty() || statuses.back() != 429); ++i) {
        const HttpReply reply = Get(defense.Port(), "/a.html", "127.0.0.61",
                                    "User-Agent: test\x01"
                                    "agent\r\n");
        statuses.push_back(reply.status);
    }
    EXPECT_EQ(statuses, std::vector<int>({200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 429}));
    const std::vector<std::string> records = defense.LogRecords();
    // The ten passes and the one refusal together make one record, written when the address is
    // locked.
    ASSERT_EQ(records.size(), 1u) << "one record per lock-out";
    EXPECT_NE(records[0].find("IP:127.0.0.61 页面:127.0.0.1/a.html 原因:10秒内同一页面访问超过10次，锁定60秒 "
                              "浏览器:test?agent"),
              std::string::npos)
        << records[0];

    // Which workers served them: both, or the sharing was not tested.
    std::istringstream access(defense.Server().Folder().Read("workers.log"));
    // The first field of each access-log line is the pid of the worker that answered.
    for (std::string line; std::getline(access, line);) {
        if (line.find("127.0.0.61") != std::string::npos) {
            workers.insert(line.substr(0, line.find(' ')));
        }
    }
    EXPECT_EQ(workers.size(), 2u) << "the requests reached one worker only";
}

TEST_F(NginxModule, AReloadKeepsCountsAndLocksAndReadsTheSettingsAgain) {
    NginxDefense defense(DefenseIni({{"CCServerPower", "3"}, {"CCRefuseSeconds", "60"}}));
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    for (int i = 0; i < 4; ++i) {
        Get(defense.Port(), "/a.html", "127.0.0.62");
    }
    EXPECT_EQ(Get(defense.Port(), "/a.html", "127.0.0.63").status, 200);
    EXPECT_EQ(Get(defense.Port(), "/a.html", "127.0.0.63").status, 200);

    // New settings: a black-listed address; the counts stay.
    defense.Program().Write(
        "tesvo_cc.ini",
        DefenseIni({{"CCServerPower", "3"}, {"CCRefuseSeconds", "60"}, {"CCBlackIpList", "127.0.0.64"}}));
    defense.Server().Reload();
    // The module logs that the counts were carried over from the previous load.
    ASSERT_TRUE(defense.Server().WaitForErrorLog("(counts kept from the previous load)", 1))
        << defense.Server().ErrorLog();
    // The old workers may still answer for a moment: until the new settings show.
    for (int i = 0; i < 50 && Get(defense.Port(), "/b.html", "127.0.0.64").status != 403; ++i) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(Get(defense.Port(), "/b.html", "127.0.0.64").status, 403);
    EXPECT_EQ(Get(defense.Port(), "/b.html", "127.0.0.62").status, 429) << "the lock outlives the reload";
    EXPECT_EQ(Get(defense.Port(), "/a.html", "127.0.0.63").status, 200) << "its third of three";
    EXPECT_EQ(Get(defense.Port(), "/a.html", "127.0.0.63").status, 429) << "its count outlived the reload";
}

TEST_F(NginxModule, ARequestEndedByItsClientIsNoLongerInProgress) {
    // CCMaxIpHits 2 caps this address. Each round holds two requests open, so a request not freed
    // in an earlier round would refuse the next round's second request.
    NginxDefense defense(DefenseIni({{"CCMaxIpHits", "2"}}));
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    const std::string figures = defense.Program().File("tesvo_cc.figures");
    for (int round = 0; round < 3; ++round) {
        {
            std::vector<std::unique_ptr<Connection>> held;
            for (int i = 0; i < 2; ++i) {
                // Each connection reads only the status line and is closed with the rest of
                // /large.bin unread.
                held.push_back(std::make_unique<Connection>(defense.Port(), "127.0.0.65", 4096));
                held.back()->Send("GET /large.bin HTTP/1.0\r\n\r\n");
                ASSERT_EQ(held.back()->ReadStatus(), 200) << "round " << round << ", request " << i;
            }
        }  // both broken off unread
        // nginx frees them once it finds the connections gone: figures taken after that.
        const long long closed = static_cast<long long>(std::time(nullptr));
        const Figures idle = WaitForFigures(figures, [closed](const Figures& f) {
            return Number(f, "UpdatedAt") > closed && Number(f, "CurrentConnections") == 0;
        });
        ASSERT_EQ(Number(idle, "CurrentConnections"), 0);
    }
    // After the rounds the address must not have been locked.
    EXPECT_EQ(Number(ReadFigures(figures), "LockedAddresses"), 0);
}

TEST_F(NginxModule, FiguresGoOnWhileEveryWorkerConnectionIsBusy) {
    NginxOptions options;
    // One worker with 16 connections, against 40 idle client connections: more than the worker can
    // hold.
    options.workers = 1;
    options.workerConnections = 16;
    NginxDefense defense(DefenseIni({}), options);
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<Connection>(defense.Port(), "127.0.0.66"));
    }
    const std::string path = defense.Program().File("tesvo_cc.figures");
    // The figures must move at least two seconds past this value while the worker is full. This
    // shows they are written even when no connection is free.
    const long long before = Number(ReadFigures(path), "UpdatedAt");
    const Figures busy = WaitForFigures(path, [&](const Figures& f) {
        return Number(f, "UpdatedAt") >= before + 2 && Number(f, "CurrentConnections") >= 10;
    });
    EXPECT_GE(Number(busy, "UpdatedAt"), before + 2) << "the figures stood still";
    EXPECT_GE(Number(busy, "CurrentConnections"), 10) << "every connection the worker may hold";
    EXPECT_GE(Number(busy, "MaximumConnections"), Number(busy, "CurrentConnections"));
}

TEST_F(NginxModule, TheRealipModulesTrustedProxiesNameTheClientAndMayCarryProxyHeaders) {
    NginxOptions options;
    options.http = "    set_real_ip_from 127.0.0.80;\n    real_ip_header X-Forwarded-For;\n";
    // CCServerPower 1 refuses each client's second request. CCRefuseAllAgentFlag is set for the
    // untrusted-proxy case below.
    NginxDefense defense(DefenseIni({{"CCServerPower", "1"}, {"CCRefuseAllAgentFlag", "1"}}), options);
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    const auto from = [&](const std::string& source, const std::string& client) {
        return Get(defense.Port(), "/a.html", source, "X-Forwarded-For: " + client + "\r\n").status;
    };
    // Each client behind the trusted proxy has its own count; the proxy's header is no reason to refuse.
    EXPECT_EQ(from("127.0.0.80", "192.0.2.9"), 200);
    EXPECT_EQ(from("127.0.0.80", "192.0.2.10"), 200);
    EXPECT_EQ(from("127.0.0.80", "192.0.2.9"), 429);
    // Anyone else's proxy header is refused, and names nobody.
    EXPECT_EQ(from("127.0.0.81", "192.0.2.11"), 403);
    const std::vector<std::string> records = defense.LogRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].find("IP:192.0.2.9 "), std::string::npos) << records[0];
    EXPECT_NE(records[1].find("IP:127.0.0.81 "), std::string::npos) << records[1];
}

TEST_F(NginxModule, DirectivesAreCheckedWhenTheConfigurationIs) {
    struct Case {
        const char* http;
        const char* message;  ///< in nginx -t's output; none: the test passes
    };
    // clang-format off
    const Case cases[] = {
        {"tesvo_cc_table_size 999;", "TCC0630"},
        {"tesvo_cc_table_size 10000001;", "TCC0630"},
        {"tesvo_cc_table_size 12x;", "TCC0630"},
        {"tesvo_cc_store memcached://a;", "TCC0631"},
        {"tesvo_cc_store redis://127.0.0.1;", "TCC0631"},
        {"tesvo_cc_store table;", nullptr},
        {"tesvo_cc_table_size 1000;", nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        NginxOptions options;
        // Added to the http block after NginxDefense's own tesvo_cc_table_size 5000 line.
        options.http = std::string("    ") + c.http + "\n";
        NginxDefense defense(DefenseIni({}), options);
        std::string output;
        // Runs nginx -t and captures its output. When the configuration fails the test, the server
        // is not running either.
        const int status = defense.Server().TestConfiguration(&output);
        if (c.message == nullptr) {
            // tesvo_cc_store table and a table size of 1000 are accepted. 999, 10000001 and a size
            // with trailing letters are rejected with TCC0630.
            EXPECT_EQ(status, 0) << c.http << output;
            EXPECT_TRUE(defense.Server().Running()) << c.http;
        } else {
            EXPECT_NE(status, 0) << c.http;
            EXPECT_NE(output.find(c.message), std::string::npos) << c.http << output;
            EXPECT_FALSE(defense.Server().Running()) << c.http;
        }
    }
}

TEST_F(NginxModule, HostileRequestsNeitherCrashAWorkerNorEscapeTheCount) {
    NginxDefense defense(DefenseIni({{"CCServerPower", "4"}, {"CCRefuseSeconds", "60"}}));
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    // Over 6000 bytes of path, and the headers below reach 64000 bytes. They test length handling
    // along with bad escapes, bytes and duplicates.
    const std::string longPath = "/" + std::string(6000, 'a') + ".html";
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"/%00", ""},
        {"/../../etc/passwd", ""},
        {"/a.html%2f..%2f..%2fb", ""},
        {"/%c0%ae%c0%ae/a.html", ""},
        {"/\xff\xfe.html", ""},
        {longPath, ""},
        {"/a.html", "User-Agent: " + std::string(7000, 'u') + "\r\n"},
        {"/a.html", "Cookie: tesvo_pass=" + std::string(300, 'f') + "\r\n"},
        {"/a.html", "Referer: \x7f\x01\r\n"},
        {"/a.html", "X-Forwarded-For: 1.2.3.4\r\nX-Forwarded-For: 5.6.7.8\r\n"},
        {"/a.html", "Host: [::1\r\n"},
        {"/a.html", "Big: " + std::string(64000, 'h') + "\r\n"},
    };
    for (const auto& [path, headers] : requests) {
        const HttpReply reply = Get(defense.Port(), path, "127.0.0.67", headers);
        EXPECT_GT(reply.status, 0) << path.substr(0, 40) << headers.substr(0, 40);
    }
    // Whatever they were, the worker processes live and the address counts on.
    EXPECT_EQ(defense.Server().CountInErrorLog("exited on signal"), 0u) << defense.Server().ErrorLog();
    int refused = 0;
    // A fresh address: with CCServerPower 4, exactly one of five requests is refused.
    for (int i = 0; i < 5; ++i) {
        refused += Get(defense.Port(), "/b.html", "127.0.0.68").status == 429 ? 1 : 0;
    }
    EXPECT_EQ(refused, 1) << "four of /b.html pass, the fifth is refused";
    for (const std::string& record : defense.LogRecords()) {
        // Control bytes and line breaks sent in the hostile headers must never reach a log record.
        EXPECT_EQ(record.find_first_of("\x01\x7f\r\n"), std::string::npos) << record;
    }
}

// A refusal answers on the open connection as nginx's own limits do, yet every request on it is
// still counted, and what follows a refused request's head is read as its body, never as a request.
TEST_F(NginxModule, ARefusalKeepsTheConnectionAndAPipelinedFloodIsCountedRequestByRequest) {
    struct Case {
        IniKeys keys;
        std::string refused;  ///< the refusal's status
    };
    // One case refuses with 429. The other answers refusals with a 302 redirect instead.
    const Case cases[] = {
        {{{"CCServerPower", "3"}, {"CCRefuseSeconds", "60"}}, "429"},
        {{{"CCServerPower", "3"}, {"CCRedirectFlag", "1"}, {"CCRedirectUrl", "http://blocked.example/why"}},
         "302"},
    };
    for (const Case& c : cases) {
        NginxDefense defense(DefenseIni(c.keys));
        ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
        const std::string get = "GET /a.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        std::string pipelined;
        // Five /a.html requests and then /b.html with Connection: close, all in one write. With
        // CCServerPower 3, the fourth and later are refused.
        for (int i = 0; i < 5; ++i) {
            pipelined += get;
        }
        pipelined += "GET /b.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        const Connection connection(defense.Port(), "127.0.0.69");
        connection.Send(pipelined);
        const std::string refused = c.refused + " keep-alive";
        // Three passes, then refusals that keep the connection open. The final one closes it, as
        // its request asked, and /b.html is refused too because the address is now locked.
        EXPECT_EQ(Answers(connection.ReadAll()),
                  std::vector<std::string>({"200 keep-alive", "200 keep-alive", "200 keep-alive", refused,
                                            refused, c.refused + " close"}))
            << c.refused;
        EXPECT_EQ(std::to_string(Get(defense.Port(), "/b.html", "127.0.0.69").status), c.refused)
            << "locked on a new connection too";
    }
}

TEST_F(NginxModule, ARefusedRequestsBodyIsNeverTakenForTheNextRequest) {
    NginxDefense defense(DefenseIni({{"CCBlackIpList", "127.0.0.70"}}));
    ASSERT_TRUE(defense.Server().Running()) << defense.Server().ErrorLog();
    // A body that is itself a request: taken for one, it would get an answer of its own.
    const std::string inner = "GET /a.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string large;
    // The inner request repeated until the body holds at least 300,000 bytes.
    while (large.size() < 300'000) {
        large += inner;
    }
    std::ostringstream size;
    // A chunk's size is written in hexadecimal.
    size << std::hex << inner.size();
    const std::string chunked =
        "Transfer-Encoding: chunked\r\n\r\n" + size.str() + "\r\n" + inner + "\r\n0\r\n\r\n";
    const std::string last = "GET /a.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* what;
        std::string head;  ///< the POST's header lines after the request line, its blank line included
        std::string body;  ///< sent after the refusal has come back, with the last request
    };
    const std::vector<Case> cases = {
        {"a body sent with its head", "Content-Length: " + std::to_string(inner.size()) + "\r\n\r\n" + inner,
         ""},
        {"a chunked body", chunked, ""},
        {"a body sent after the refusal", "Content-Length: " + std::to_string(inner.size()) + "\r\n\r\n",
         inner},
        {"a body larger than nginx's buffers", "Content-Length: " + std::to_string(large.size()) + "\r\n\r\n",
         large},
    };
    for (const Case& c : cases) {
        const Connection connection(defense.Port(), "127.0.0.70");
        const std::string post = "POST /a.html HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.head;
        // The closing request is always refused with "403 close". If its body were read as a
        // request, an extra answer would appear in the list.
        std::vector<std::string> expected = {"403 close"};
        // With the body in the head, the POST and the last request arrive together, so both
        // refusals are read at the end.
        if (c.body.empty()) {
            connection.Send(post);
            expected.insert(expected.begin(), "403 keep-alive");
        } else {
            // Otherwise the POST's refusal is read first, and only then are the body and the last
            // request sent.
            EXPECT_EQ(connection.Ask(post).status, 403) << c.what;
        }
        connection.Send(c.body + last);
        EXPECT_EQ(Answers(connection.ReadAll()), expected) << c.what;
    }
}

}  // namespace
