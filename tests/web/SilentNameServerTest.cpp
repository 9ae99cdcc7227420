// Requests to a host whose name server takes every query and answers none. The name server is a
// UDP socket of the test's own on a loopback address; a child process sees it as the system's
// only name server through a private mount of /etc/resolv.conf, so the real resolver of the C
// library waits on it exactly as it would on a dead name server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>

#include "platform/posix/CurlHttpClient.h"
#include "support/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::TempFolder;

// How long the resolver waits for the silent name server: the longest the C library allows.
constexpr int kResolverWaitSeconds = 30;
// A request may end well after its own time-outs on a loaded machine, but never anywhere near the
// resolver's wait.
constexpr auto kFarBelowTheResolverWait = std::chrono::seconds(10);

class SilentNameServer {
public:
    SilentNameServer() {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 20 && fd_ < 0; ++attempt) {
            // Any address of 127/8 reaches this machine; a random one keeps parallel runs apart.
            address_ = "127." + std::to_string(random() % 254 + 1) + "." +
                       std::to_string(random() % 254 + 1) + "." + std::to_string(random() % 253 + 2);
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in bound{};
            bound.sin_family = AF_INET;
            bound.sin_port = htons(53);  // a resolver configuration names no port
            ::inet_pton(AF_INET, address_.c_str(), &bound.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) == 0) {
                fd_ = fd;
            } else {
                ::close(fd);
            }
        }
    }
    ~SilentNameServer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    bool Listening() const { return fd_ >= 0; }
    const std::string& Address() const { return address_; }
    int QueriesReceived() const {
        int count = 0;
        char datagram[512];
        while (::recv(fd_, datagram, sizeof datagram, MSG_DONTWAIT) > 0) {
            ++count;
        }
        return count;
    }

private:
    int fd_ = -1;
    std::string address_;
};

// Runs `body` in a child whose resolver asks `server` only. What the body returns (empty: all
// held) comes back; "SKIP: ..." when this machine does not let the test set up the child.
std::string RunAgainst(const SilentNameServer& server, const std::function<std::string()>& body) {
    TempFolder folder("resolver");
    folder.Write("resolv.conf", "nameserver " + server.Address() + "\noptions timeout:" +
                                    std::to_string(kResolverWaitSeconds) + " attempts:1\n");
    int report[2];
    if (::pipe(report) != 0) {
        return "SKIP: no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        std::string outcome;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder.File("resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
            outcome = "SKIP: a private mount of /etc/resolv.conf needs the right to make mount namespaces";
        } else {
            outcome = body();
        }
        [[maybe_unused]] const auto written = ::write(report[1], outcome.data(), outcome.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string outcome;
    char chunk[256];
    for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;) {
        outcome.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) {
        return "the child died";
    }
    return outcome;
}

std::string Seconds(Clock::duration span) {
    return std::to_string(std::chrono::duration<double>(span).count()) + " s";
}

class SilentNameServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.Listening()) {
            GTEST_SKIP() << "no loopback address on port 53 could be bound";
        }
    }
    void Check(const std::function<std::string()>& body) {
        const std::string outcome = RunAgainst(server, body);
        if (outcome.rfind("SKIP: ", 0) == 0) {
            GTEST_SKIP() << outcome.substr(6);
        }
        EXPECT_EQ(outcome, "");
        EXPECT_GT(server.QueriesReceived(), 0) << "the request never asked the silent name server";
    }

    SilentNameServer server;
    platform::posix::HttpLimits limits{300, 600, 1 << 20};
    const std::string address = "http://vendor.silent-name-server.invalid/api/api_getip.asp";
};

TEST_F(SilentNameServerTest, BlockingRequestEndsAtItsConnectTimeOut) {
    Check([&]() -> std::string {
        platform::posix::CurlHttpClient client(limits);
        const auto start = Clock::now();
        const auto reply = client.Get(address);
        const auto spent = Clock::now() - start;
        if (reply.ok()) {
            return "a reply from a silent name server";
        }
        return spent < kFarBelowTheResolverWait ? "" : "the request held its caller " + Seconds(spent);
    });
}

TEST_F(SilentNameServerTest, BackgroundRequestNeverHoldsItsOwner) {
    Check([&]() -> std::string {
        platform::posix::CurlHttpClient client(limits);
        auto started = client.StartGet(address);
        if (!started.ok()) {
            return "not started: " + started.failure().description;
        }
        auto request = std::move(started).value();
        // The owner polls from its timer; no step of the request, nor ending it, may wait for
        // the resolver.
        Clock::duration longest{};
        const auto measured = [&](const std::function<void()>& step) {
            const auto start = Clock::now();
            step();
            longest = std::max(longest, Clock::now() - start);
        };
        bool done = false;
        for (int tick = 0; tick < 200 && !done; ++tick) {
            measured([&] { done = request->ReadyState() == platform::AsyncHttpRequest::Done; });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!done) {
            return "the request never completed";
        }
        if (!request->ResponseBody().empty()) {
            return "a reply from a silent name server";
        }
        measured([&] { request.reset(); });
        return longest < kFarBelowTheResolverWait ? "" : "one step held the owner " + Seconds(longest);
    });
}

TEST_F(SilentNameServerTest, RequestEndedWhileResolvingDoesNotWait) {
    // The window closes while the news request is still resolving.
    Check([&]() -> std::string {
        platform::posix::CurlHttpClient client({20000, 30000, 1 << 20});
        auto started = client.StartGet(address);
        if (!started.ok()) {
            return "not started: " + started.failure().description;
        }
        auto request = std::move(started).value();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        request->ReadyState();
        const auto start = Clock::now();
        request.reset();
        const auto spent = Clock::now() - start;
        return spent < kFarBelowTheResolverWait ? "" : "ending the request took " + Seconds(spent);
    });
}

}  // namespace
