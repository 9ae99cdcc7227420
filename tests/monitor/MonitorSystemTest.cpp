// The monitor against the real system: processes and pipes, the kernel's tables under /proc, the
// connection-lister stand-in and a real Apache httpd on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>

#include "monitor/Cpu.h"
#include "monitor/IisCounters.h"
#include "monitor/Pipe.h"
#include "monitor/clsCPU.h"
#include "platform/CommandRunner.h"
#include "platform/SystemCounters.h"
#include "platform/posix/WebServerStatus.h"
#include "support/ApacheServer.h"
#include "support/ScriptedDialogs.h"
#include "support/TempFolder.h"

namespace {

using platform::CommandStatus;
using testing_support::ApacheServer;
using testing_support::TempFolder;

const std::string kProgramFolder = TESVO_PROGRAM_DIR;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// ---- Commands through a real pipe ----

TEST(CommandRunner, StandardOutputAndErrorShareOnePipeReadToItsEnd) {
    auto runner = platform::CreateCommandRunner(kProgramFolder);
    int yields = 0;
    std::string output = "left over";
    const auto result = runner->Run(
        "sh -c \"echo out; echo err >&2; head -c 100000 /dev/zero\"", [&] { ++yields; }, output);
    ASSERT_EQ(result.status, CommandStatus::Ok) << result.description;
    EXPECT_EQ(output.substr(0, 8), "out\nerr\n");
    EXPECT_EQ(output.size(), 8u + 100000u);
    EXPECT_GT(yields, 0);
}

TEST(CommandRunner, MissingProgramCannotStart) {
    auto runner = platform::CreateCommandRunner(kProgramFolder);
    std::string output;
    const auto result = runner->Run("no-such-lister.exe -an", {}, output);
    EXPECT_EQ(result.status, CommandStatus::StartFailed);
    EXPECT_FALSE(result.description.empty());
}

TEST(CommandRunner, WaitingForTheExitGivesItsStatusWithinTheTimeOut) {
    platform::CommandLimits limits{std::chrono::milliseconds(1000), 1 << 20, 256};
    limits.waitForExit = true;
    auto runner = platform::CreateCommandRunner(kProgramFolder, limits);
    const std::pair<const char*, int> commands[] = {
        {"true", 0}, {"sh -c \"echo x; exit 3\"", 3}, {"sh -c \"kill -9 $$\"", 128 + 9}};
    for (const auto& [command, code] : commands) {
        std::string output;
        const auto result = runner->Run(command, {}, output);
        ASSERT_EQ(result.status, CommandStatus::Ok) << command << result.description;
        EXPECT_EQ(result.exitCode, code) << command;
    }
    // A command that closes its output and runs on is ended at the time-out, with the window
    // given its turn meanwhile; without the wait it counts as done at once.
    int yields = 0;
    std::string output;
    const char* lingering = "sh -c \"exec >/dev/null 2>&1; sleep 30\"";
    const auto waited = runner->Run(
        lingering, [&] { ++yields; }, output);
    EXPECT_EQ(waited.status, CommandStatus::RunFailed);
    EXPECT_GT(yields, 10);
    const auto notWaited = platform::CreateCommandRunner(kProgramFolder)->Run(lingering, {}, output);
    EXPECT_EQ(notWaited.status, CommandStatus::Ok);
    EXPECT_FALSE(notWaited.exitCode.has_value());
}

TEST(CommandRunner, HangingOrFloodingCommandIsEnded) {
    auto runner =
        platform::CreateCommandRunner(kProgramFolder, {std::chrono::milliseconds(300), 1 << 20, 256});
    // The child ends at once, but what it started keeps the pipe open: the whole group is ended.
    for (const char* command : {"sleep 30", "sh -c \"sleep 30 & echo started\""}) {
        std::string output;
        const auto result = runner->Run(command, {}, output);
        EXPECT_EQ(result.status, CommandStatus::RunFailed) << command;
        EXPECT_NE(result.description.find("300 毫秒"), std::string::npos) << result.description;
    }
    std::string output;
    const auto flood = runner->Run("cat /dev/zero", {}, output);
    EXPECT_EQ(flood.status, CommandStatus::RunFailed);
    EXPECT_TRUE(output.empty());
}

// ---- The census through the connection-lister stand-in ----

// One row of /proc/net/tcp (IPv4) or tcp6 for the given endpoints and kernel state.
std::string TableRow(int slot, const std::string& local, int localPort, const std::string& remote,
                     int remotePort, int state) {
    const auto hex = [](const std::string& address) {
        unsigned char bytes[16] = {};
        const bool v6 = address.find(':') != std::string::npos;
        ::inet_pton(v6 ? AF_INET6 : AF_INET, address.c_str(), bytes);
        std::string text;
        for (int word = 0; word < (v6 ? 4 : 1); ++word) {
            std::uint32_t value = 0;
            std::memcpy(&value, bytes + word * 4, 4);
            char part[9];
            std::snprintf(part, sizeof part, "%08X", value);
            text += part;
        }
        return text;
    };
    char row[320];
    std::snprintf(row, sizeof row,
                  "%6d: %s:%04X %s:%04X %02X 00000000:00000000 00:00000000 00000000     0        0 %d 1 "
                  "0000000000000000 100 0 0 10 0\n",
                  slot, hex(local).c_str(), localPort, hex(remote).c_str(), remotePort, state, 10000 + slot);
    return row;
}

const char* const kTableHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

class StandInCensus : public ::testing::Test {
protected:
    TempFolder tables{"procnet"};
    ScopedEnvironment pointAtTables{"TESVO_PROC_NET", tables.Path()};
    std::unique_ptr<platform::CommandRunner> runner = platform::CreateCommandRunner(kProgramFolder);
    testing_support::ScriptedDialogs dialogs;
    monitor::Pipe pipe{*runner, dialogs, {}};
};

TEST_F(StandInCensus, CountsRowsWithTheWindowsStateNames) {
    tables.Write("tcp", std::string(kTableHeading) + TableRow(0, "0.0.0.0", 80, "0.0.0.0", 0, 0x0A) +
                            TableRow(1, "127.0.0.1", 80, "10.0.0.2", 51000, 0x01) +
                            TableRow(2, "127.0.0.1", 80, "10.0.0.3", 51001, 0x06) +
                            TableRow(3, "127.0.0.1", 80, "10.0.0.4", 51002, 0x03) +
                            TableRow(4, "127.0.0.1", 80, "10.0.0.5", 51003, 0x0C));
    tables.Write("tcp6", std::string(kTableHeading) + TableRow(0, "::1", 443, "::1", 40000, 0x06) +
                             TableRow(1, "::ffff:192.0.2.1", 80, "::ffff:192.0.2.9", 40001, 0x08));
    ASSERT_TRUE(pipe.CountTcpConnections("netstat -an -p TCP"));
    EXPECT_EQ(pipe.Counts(), (monitor::TcpCounts{7, 2, 2}));

    const std::string listing = pipe.GetCmdData("netstat -an -p TCP");
    EXPECT_EQ(listing.rfind("\r\n活动连接\r\n", 0), 0u);
    EXPECT_NE(listing.find("  TCP    0.0.0.0:80             0.0.0.0:0              LISTENING\r\n"),
              std::string::npos);
    EXPECT_NE(listing.find("  TCP    127.0.0.1:80           10.0.0.5:51003         SYN_RECEIVED\r\n"),
              std::string::npos);
    EXPECT_NE(listing.find("  TCP    [::1]:443              [::1]:40000            TIME_WAIT\r\n"),
              std::string::npos);
    EXPECT_NE(listing.find("[::ffff:192.0.2.1]:80  [::ffff:192.0.2.9]:40001 CLOSE_WAIT"), std::string::npos);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(StandInCensus, HundredsOfThousandsOfRowsAreCountedWhole) {
    std::string table = kTableHeading;
    constexpr int kRows = 200'000;
    for (int i = 0; i < kRows; ++i) {
        table += TableRow(i, "127.0.0.1", 80, "10.0.0.1", 1024 + i % 60000, i % 4 == 0 ? 0x06 : 0x01);
    }
    tables.Write("tcp", table);
    ASSERT_TRUE(pipe.CountTcpConnections("netstat -an -p TCP"));
    EXPECT_EQ(pipe.Counts(), (monitor::TcpCounts{kRows, kRows / 4, 0}));
}

TEST_F(StandInCensus, MissingTablesGiveNoCountsButNoBox) {
    // The lister runs and reports its failure in its output; the census counts what it printed.
    ASSERT_TRUE(pipe.CountTcpConnections("netstat -an -p TCP"));
    EXPECT_EQ(pipe.Counts(), (monitor::TcpCounts{0, 0, 0}));
    EXPECT_TRUE(dialogs.shown.empty());
}

// What InOwnNetwork returns when the system gives no network of one's own.
constexpr int kNoOwnNetwork = 77;

// Runs `body` in a child process with a network of its own, loopback up: the kernel's TCP table
// there holds only the sockets the body opens, however many the rest of the machine holds or
// opens and closes meanwhile. The child's exit code, or -1 when it did not exit.
int InOwnNetwork(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        // The superuser makes just the network; anyone else a user namespace around it.
        if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            ::_exit(kNoOwnNetwork);
        }
        const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq loopback{};
        std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
        if (control < 0 || ::ioctl(control, SIOCGIFFLAGS, &loopback) != 0) {
            ::_exit(kNoOwnNetwork);
        }
        loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
        if (::ioctl(control, SIOCSIFFLAGS, &loopback) != 0) {
            ::_exit(kNoOwnNetwork);
        }
        ::close(control);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the body of an InOwnNetwork child returns when the system lacks what the test needs.
constexpr int kNotHere = kNoOwnNetwork;

// The lister's listing through the console's pipe, in this process's network.
std::string ListThroughPipe() {
    auto runner = platform::CreateCommandRunner(kProgramFolder, {std::chrono::minutes(2)});
    testing_support::ScriptedDialogs dialogs;
    monitor::Pipe pipe{*runner, dialogs, {}};
    std::string listing = pipe.GetCmdData("netstat -an -p TCP");
    return dialogs.shown.empty() ? listing : "a box was shown";
}

// Listens on loopback and checks that the kernel's listing holds that socket as its one row: the
// table read is this network's, not the machine's. 0, or 2 with the listing on stderr.
int ListsOnlyAListener() {
    ::unsetenv("TESVO_PROC_NET");  // the kernel's tables, as the console's lister reads them
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    const std::string listing = ListThroughPipe();
    ::close(fd);
    const std::string row = "  TCP    127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const std::size_t at = listing.find(row);
    const bool listed = at != std::string::npos && listing.find("LISTENING", at) != std::string::npos;
    if (!listed || listing.find("  TCP ", at + row.size()) != std::string::npos ||
        listing.find("  TCP ") != at) {
        std::fprintf(stderr, "listing:\n%s\n", listing.c_str());
        return 2;
    }
    return 0;
}

void ExpectListsOnlyAListener(const std::function<int()>& body) {
    const int code = InOwnNetwork(body);
    if (code == kNoOwnNetwork) {
        GTEST_SKIP() << "this system gives no network namespace of one's own (no privilege, or user "
                        "namespaces switched off), or no seccomp filter or mount of one's own";
    }
    EXPECT_EQ(code, 0) << "the lister's output is above";
}

// Makes socket(AF_NETLINK, ...) fail with EPERM in this process and all it starts, as a
// container's seccomp profile does; false where no filter can be set.
bool RefuseNetlink() {
#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
    constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#else
    constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),  // the low half: the domain
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 &&
           ::socket(AF_NETLINK, SOCK_DGRAM, 0) < 0 && errno == EPERM;
#else
    return false;
#endif
}

// The lister asks the kernel in a network of the test's own: the whole machine's tables can hold
// tens of thousands of sockets, coming and going while they are read. The bound is the test's own
// too, only against a hang: how soon the census ends at scale is measured by bench/census.sh, and
// the console's bound is tested on commands that hang or flood.
TEST(StandInOnTheKernel, ListsAListeningSocketOfThisProcess) {
    ExpectListsOnlyAListener(ListsOnlyAListener);
}

// With /proc covered by an empty folder no table can be read: the row comes through netlink.
TEST(StandInOnTheKernel, AsksThroughNetlinkWithoutTheProcTables) {
    ExpectListsOnlyAListener([] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
            return kNotHere;
        }
        return ListsOnlyAListener();
    });
}

TEST(StandInOnTheKernel, ReadsTheProcTablesWhenNetlinkIsRefused) {
    ExpectListsOnlyAListener([] { return RefuseNetlink() ? ListsOnlyAListener() : kNotHere; });
}

// Opens `count` connections to `listener` from `family` sockets at `to`, accepting each: 2 * count
// more fds held in `held`. False when one fails.
bool Connect(int listener, int family, const char* to, int count, std::vector<int>& held) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    const std::uint16_t port = reinterpret_cast<sockaddr_in*>(&address)->sin_port;  // same offset in both
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        ::inet_pton(AF_INET6, to, &v6->sin6_addr);
        v6->sin6_port = port;
        length = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        *v4 = sockaddr_in{};
        v4->sin_family = AF_INET;
        ::inet_pton(AF_INET, to, &v4->sin_addr);
        v4->sin_port = port;
        length = sizeof *v4;
    }
    for (int i = 0; i < count; ++i) {
        const int client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            return false;
        }
        held.push_back(client);
        const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (server < 0) {
            return false;
        }
        held.push_back(server);
    }
    return true;
}

// The rows of a listing, sorted.
std::vector<std::string> SortedRows(const std::string& listing) {
    std::vector<std::string> rows;
    for (std::size_t at = listing.find("  TCP "); at != std::string::npos;
         at = listing.find("  TCP ", at + 1)) {
        rows.push_back(listing.substr(at, listing.find("\r\n", at) - at));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Hundreds of sockets take the kernel's dump several pieces, IPv4 and IPv6 alike; the rows are
// the ones the tables under /proc give, word for word.
TEST(StandInOnTheKernel, NetlinkGivesTheRowsOfTheProcTables) {
    const int code = InOwnNetwork([] {
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        constexpr int kIpv4 = 400, kIpv6 = 50, kMapped = 50, kClosed = 20;
        if (files.rlim_cur < 2 * (kIpv4 + kIpv6 + kMapped) + 64) {
            return kNotHere;
        }
        const int v4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a4{};
        a4.sin_family = AF_INET;
        a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in6 a6{};
        a6.sin6_family = AF_INET6;  // [::]: IPv4 as well, as mapped addresses
        std::vector<int> held;
        if (::bind(v4, reinterpret_cast<sockaddr*>(&a4), sizeof a4) != 0 || ::listen(v4, 16) != 0 ||
            ::bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) != 0 || ::listen(v6, 16) != 0 ||
            !Connect(v4, AF_INET, "127.0.0.1", kIpv4, held) || !Connect(v6, AF_INET6, "::1", kIpv6, held) ||
            !Connect(v6, AF_INET6, "::ffff:127.0.0.1", kMapped, held)) {
            std::perror("connections");
            return 1;
        }
        // The first connections closed by their clients first: TIME_WAIT on the client's side.
        for (int i = 0; i < 2 * kClosed; ++i) {
            ::close(held[static_cast<std::size_t>(i)]);
        }
        ::unsetenv("TESVO_PROC_NET");
        const std::string throughNetlink = ListThroughPipe();
        ::setenv("TESVO_PROC_NET", "/proc/net", 1);
        const std::string fromTables = ListThroughPipe();
        const std::vector<std::string> rows = SortedRows(throughNetlink);
        const auto count = [&](const char* state) {
            return std::count_if(rows.begin(), rows.end(), [&](const std::string& row) {
                return row.find(state) != std::string::npos;
            });
        };
        const bool expected = count("LISTENING") == 2 && count("TIME_WAIT") == kClosed &&
                              count("ESTABLISHED") == 2 * (kIpv4 + kIpv6 + kMapped - kClosed) &&
                              count("[::ffff:127.0.0.1]:") == 2 * kMapped && count("[::1]:") == 2 * kIpv6 &&
                              rows.size() == 2 + kClosed + 2 * (kIpv4 + kIpv6 + kMapped - kClosed);
        if (!expected || rows != SortedRows(fromTables) ||
            throughNetlink.rfind(fromTables.substr(0, 40), 0) != 0) {
            std::fprintf(stderr, "through netlink:\n%s\nfrom the tables:\n%s\n", throughNetlink.c_str(),
                         fromTables.c_str());
            return 2;
        }
        return 0;
    });
    if (code == kNoOwnNetwork) {
        GTEST_SKIP() << "no network namespace of one's own, or too few open files allowed";
    }
    EXPECT_EQ(code, 0) << "the listings are above";
}

// ---- Processor figures from /proc ----

void BurnProcessor(std::chrono::milliseconds span) {
    const std::clock_t until = std::clock() + static_cast<std::clock_t>(span.count() * CLOCKS_PER_SEC / 1000);
    volatile unsigned sink = 0;
    while (std::clock() < until) {
        sink = sink + 1;
    }
}

TEST(SystemCounters, ReadsTheProcessorTables) {
    auto counters = platform::CreateSystemCounters(kProgramFolder);
    const auto processors = counters->ProcessorCount();
    ASSERT_TRUE(processors.ok());
    EXPECT_EQ(*processors, ::sysconf(_SC_NPROCESSORS_ONLN));
    const auto idle = counters->IdleTime();
    const auto time = counters->SystemTime();
    ASSERT_TRUE(idle.ok() && time.ok());
    EXPECT_GT(*idle, 0);

    monitor::clsCPU sampler(*counters, {});
    BurnProcessor(std::chrono::milliseconds(300));
    const auto load = sampler.GetCPUUsage();
    ASSERT_TRUE(load.ok());
    EXPECT_GE(*load, 0);
    EXPECT_LE(*load, 100);
    EXPECT_GE(*counters->IdleTime(), *idle);
    EXPECT_GT(*counters->SystemTime(), *time);
    EXPECT_FALSE(counters->MachineName().empty());
    EXPECT_LE(counters->MachineName().size(), 31u);
    EXPECT_EQ(counters->OsVersion(), -1);
}

TEST(SystemCounters, ConfiguredWebServerStandsForTheIisProcess) {
    // This test process plays the web server under a name of its own: other processes of this
    // test program may run beside it.
    const std::string self = "tesvo" + std::to_string(::getpid());
    ::prctl(PR_SET_NAME, self.c_str());
    ScopedEnvironment server("TESVO_WEB_SERVER_PROCESS", self);
    auto counters = platform::CreateSystemCounters(kProgramFolder);
    BurnProcessor(std::chrono::milliseconds(200));
    // The instance's processor time is this process's own and that of its ended children (earlier
    // tests ran some), in 100-ns units; the kernel counts in ticks of 10 ms.
    const auto used = [] {
        double total = 0;
        for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
            rusage usage{};
            ::getrusage(who, &usage);
            for (const timeval& t : {usage.ru_utime, usage.ru_stime}) {
                total += static_cast<double>(t.tv_sec) * 1e7 + static_cast<double>(t.tv_usec) * 10;
            }
        }
        return total;
    };
    const double before = used();
    const auto instances = counters->QueryProcesses("w3wp");
    const double after = used();
    ASSERT_TRUE(instances.ok());
    ASSERT_EQ(instances->size(), 1u);
    EXPECT_EQ(instances->front().name, "w3wp");
    EXPECT_GE(instances->front().processorTime, before - 300'000);
    EXPECT_LE(instances->front().processorTime, after + 300'000);
    EXPECT_GT(instances->front().timestamp, 0);

    monitor::Cpu cpu(*counters, {});
    ASSERT_TRUE(cpu.InitCpuSampling().ok());
    ASSERT_TRUE(cpu.GetProcessCpuUsage("w3wp").ok());
    EXPECT_GT(cpu.PrevProcessTime, 0);

    const auto listed = counters->QueryProcesses("inetinfo");
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().name, "inetinfo");

    // Any other name lists that program's processes, further ones under "#1", "#2"...
    const auto own = counters->QueryProcesses(self);
    ASSERT_TRUE(own.ok());
    ASSERT_FALSE(own->empty());
    EXPECT_EQ(own->front().name, self);
}

// ---- The web server's status page ----

TEST(WebServerStatus, TakesOnlyAStatusPage) {
    const auto status = platform::posix::ParseWebServerStatus(
        "127.0.0.1\nServerMPM: event\nRestartTime: Sunday\nTotal kBytes: 3073\nBusyWorkers: 2\n"
        "ConnsTotal: 1\nConnsAsyncWriting: 1\nConnsAsyncKeepAlive: 3\nConnsAsyncClosing: 0\n");
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->busyWorkers, 2);
    EXPECT_EQ(status->asyncConnections, 4);
    EXPECT_EQ(status->totalKBytes, 3073);
    EXPECT_EQ(status->restartTime, "Sunday");
    for (const char* garbage :
         {"", "<html>It works!</html>", "BusyWorkers: lots\n", "\x01\x02\xff BusyWorkers"}) {
        EXPECT_FALSE(platform::posix::ParseWebServerStatus(garbage).ok()) << garbage;
    }
    EXPECT_FALSE(platform::posix::ParseWebServerStatus("BusyWorkers: 1\n")->totalKBytes.has_value());
}

TEST(WebServerStatus, TheMonitorsOwnReadsAreTakenOutOfTheTraffic) {
    struct Read {
        std::int64_t kBytes;
        std::optional<std::int64_t> accesses;
        std::int64_t shown;
    };
    const std::vector<std::vector<Read>> sequences = {
        // Our reads alone: the figure stands still, whatever each read cost.
        {{10, 5, 10240}, {11, 6, 10240}, {13, 7, 10240}, {14, 8, 10240}},
        // Others served between two reads: our share is the mean of the reads measured alone.
        {{10, 5, 10240}, {11, 6, 10240}, {13, 7, 10240}, {100, 9, 100 * 1024 - 3072 - 1536}},
        // Nothing measured alone yet: nothing is guessed.
        {{10, 5, 10240}, {100, 9, 100 * 1024}},
        // No request count on the page: nothing to tell our reads by.
        {{10, std::nullopt, 10240}, {11, std::nullopt, 11264}},
        // The counts began again: the earlier reads are no longer in them.
        {{10, 5, 10240}, {12, 6, 10240}, {1, 1, 1024}, {2, 2, 1024}},
    };
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        platform::posix::OwnStatusReads own;
        for (const auto& read : sequences[i]) {
            EXPECT_EQ(own.TrafficOfOthers(read.kBytes, read.accesses), read.shown) << "sequence " << i;
        }
    }
}

TEST(WebServerStatus, FetchesOnlyFromLoopbackHttp) {
    const struct {
        const char* address;
        bool allowed;
    } cases[] = {{"http://127.0.0.1/server-status?auto", true}, {"http://127.8.9.10:8080/s", true},
                 {"http://[::1]/server-status?auto", true},     {"http://localhost:81/x", true},
                 {"https://127.0.0.1/server-status", false},    {"http://192.0.2.1/server-status", false},
                 {"http://example.com/server-status", false},   {"file:///etc/passwd", false},
                 {"http://127.0.0.1.example.com/", false},      {"not an address", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(platform::posix::IsLoopbackHttpAddress(c.address), c.allowed) << c.address;
    }
}

class ApacheCounters : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ApacheServer::Installed()) {
            GTEST_SKIP() << "Apache httpd is not installed (scripts/setup installs it)";
        }
        server = std::make_unique<ApacheServer>();
        ASSERT_TRUE(server->Running()) << server->ErrorLog();
        address = std::make_unique<ScopedEnvironment>("TESVO_WEB_STATUS_URL", server->StatusAddress());
        counters = platform::CreateSystemCounters(program.Path());
    }

    // Reads the counters until `done` holds for them (the server updates its figures as it works).
    template <typename Predicate>
    platform::WebServiceCounters ReadUntil(Predicate done) {
        platform::WebServiceCounters total;
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto read = counters->QueryWebService(platform::WebCounterClass::Raw);
            if (read.ok() && read->size() == 1) {
                total = read->front();
                if (done(total)) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return total;
    }

    TempFolder program{"program"};
    std::unique_ptr<ApacheServer> server;
    std::unique_ptr<ScopedEnvironment> address;
    std::unique_ptr<platform::SystemCounters> counters;
};

TEST_F(ApacheCounters, ConnectionsPeakAndTrafficFollowTheServer) {
    auto idle = ReadUntil([](const auto& t) { return t.currentConnections == 0; });
    EXPECT_EQ(idle.name, "_Total");
    EXPECT_EQ(idle.currentConnections, 0);  // the status request itself is not counted

    {
        // Two clients in the middle of sending their requests hold a worker each.
        testing_support::Connection a(server->Port()), b(server->Port());
        a.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        b.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        const auto busy = ReadUntil([](const auto& t) { return t.currentConnections == 2; });
        EXPECT_EQ(busy.currentConnections, 2);
        // A worker may still be finishing an earlier answer now and then: the peak is at least 2.
        EXPECT_GE(busy.maximumConnections, 2);
    }
    const auto after = ReadUntil([](const auto& t) { return t.currentConnections == 0; });
    EXPECT_EQ(after.currentConnections, 0);
    EXPECT_GE(after.maximumConnections, 2);  // the most seen at once since the server started

    server->Publish("big.bin", 3 << 20);
    {
        testing_support::Connection download(server->Port());
        download.Send("GET /big.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_GT(download.ReadToEnd(), std::size_t{3} << 20);
    }
    const auto traffic = ReadUntil(
        [](const auto& t) { return t.totalBytesTransferred >= (3 << 20) && t.currentConnections == 0; });
    EXPECT_GE(traffic.totalBytesTransferred, 3 << 20);

    // The worker of the previous status request may still be closing: read until it is done.
    monitor::IisCounters iis(*counters);
    std::int32_t current = -1;
    for (int attempt = 0; attempt < 100 && (current != 0 || iis.LastReadMissed); ++attempt) {
        current = iis.GetIISConnNumber();
    }
    EXPECT_EQ(current, 0);
    EXPECT_GE(iis.IisMaxConnections, 2);
    EXPECT_EQ(iis.IisTotalMB, 3);
    EXPECT_TRUE(iis.IisCountersAvailable);
}

TEST_F(ApacheCounters, TheConsolesOwnReadsAreNotCountedAsTraffic) {
    // Each read of the status page is about 1 KB that the server counts as sent: forty reads
    // would show 40 KB of traffic that nobody but the console caused.
    const auto first = ReadUntil([](const auto& t) { return t.totalBytesTransferred.has_value(); });
    platform::WebServiceCounters last = first;
    for (int read = 0; read < 40; ++read) {
        last = ReadUntil([](const auto& t) { return t.totalBytesTransferred.has_value(); });
    }
    ASSERT_TRUE(first.totalBytesTransferred && last.totalBytesTransferred);
    // The server counts whole KiB, each of the two figures cut down by less than one, and the last
    // read's own answer may be counted before or after it is taken away: at most 2 KiB apart,
    // where the fault would show 40.
    EXPECT_LE(std::abs(*last.totalBytesTransferred - *first.totalBytesTransferred), 2048);
}

TEST_F(ApacheCounters, ServerProcessesStandForTheIisProcess) {
    ScopedEnvironment name("TESVO_WEB_SERVER_PROCESS", "apache2");
    const auto instances = counters->QueryProcesses("w3wp");
    ASSERT_TRUE(instances.ok());
    ASSERT_EQ(instances->size(), 1u);
    EXPECT_EQ(instances->front().name, "w3wp");
    EXPECT_GT(instances->front().timestamp, 0);
}

TEST_F(ApacheCounters, AStoppedServerMissesItsTicksWithoutSwitchingTheCountersOff) {
    monitor::IisCounters iis(*counters);
    for (int attempt = 0; attempt < 50 && (attempt == 0 || iis.LastReadMissed); ++attempt) {
        iis.GetIISConnNumber();  // until one read has been answered
    }
    ASSERT_TRUE(iis.IisCountersAvailable);
    server->Stop();
    // A read answered before the stop may still be waiting to be taken.
    for (int attempt = 0; attempt < 50 && !iis.LastReadMissed; ++attempt) {
        EXPECT_GE(iis.GetIISConnNumber(), 0);
    }
    EXPECT_EQ(iis.GetIISConnNumber(), 0);
    EXPECT_TRUE(iis.LastReadMissed);
    EXPECT_TRUE(iis.IisCountersAvailable);  // the figures come back when a server answers again
}

TEST_F(ApacheCounters, RefreshToolStoresTheStatusPageItFinds) {
    // The tool keeps what it finds beside itself, so it runs from a program folder of its own.
    const std::string tool = program.File("wmiadap");
    std::filesystem::copy_file(kProgramFolder + "/wmiadap", tool);
    auto runner = platform::CreateCommandRunner(program.Path());
    std::string output;
    const auto found = runner->Run("wmiadap.exe /f", {}, output);
    EXPECT_EQ(found.status, CommandStatus::Ok);
    EXPECT_EQ(program.Read("web_status_url.txt"), server->StatusAddress() + "\n");

    // The console's next start reads the stored address when the environment names none.
    ScopedEnvironment none("TESVO_WEB_STATUS_URL", "");
    EXPECT_EQ(platform::posix::ReadWebServerSettings(program.Path()).statusAddress, server->StatusAddress());
}

// A one-shot loopback server that answers every connection with `reply` (or with nothing).
class FakeStatusServer {
public:
    explicit FakeStatusServer(std::optional<std::string> reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0) {
                    return;
                }
                char request[1024];
                (void)!::recv(client, request, sizeof request, 0);
                if (reply_) {
                    (void)!::send(client, reply_->data(), reply_->size(), MSG_NOSIGNAL);
                    ::close(client);
                } else {
                    held_.push_back(client);  // silence until the end
                }
            }
        });
    }
    ~FakeStatusServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        for (int client : held_) {
            ::close(client);
        }
    }
    std::string Address() const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/server-status?auto";
    }

private:
    std::optional<std::string> reply_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;
    std::thread thread_;
};

TEST(WebServerStatus, GarbageSwitchesTheCountersOffAndSilenceMissesATick) {
    TempFolder program{"program"};
    for (const std::string reply : {"HTTP/1.0 200 OK\r\n\r\n<html>It works!</html>",
                                    "HTTP/1.0 404 Not Found\r\n\r\nBusyWorkers: 1\n", "garbage"}) {
        FakeStatusServer server(reply);
        ScopedEnvironment address("TESVO_WEB_STATUS_URL", server.Address());
        auto counters = platform::CreateSystemCounters(program.Path());
        monitor::IisCounters iis(*counters);
        // A busy machine may answer later than the window waits: that tick only is missed.
        for (int attempt = 0; attempt < 50 && (attempt == 0 || iis.LastReadMissed); ++attempt) {
            EXPECT_EQ(iis.GetIISConnNumber(), 0);
        }
        EXPECT_FALSE(iis.IisCountersAvailable) << reply;
    }
    // A server that says nothing (flooded, say) has its counters still: the tick is missed.
    FakeStatusServer silent(std::nullopt);
    ScopedEnvironment address("TESVO_WEB_STATUS_URL", silent.Address());
    auto counters = platform::CreateSystemCounters(program.Path());
    monitor::IisCounters iis(*counters);
    EXPECT_EQ(iis.GetIISConnNumber(), 0);
    EXPECT_TRUE(iis.LastReadMissed);
    EXPECT_TRUE(iis.IisCountersAvailable);
}

}  // namespace
