#include "platform/posix/StatusPageFetcher.h"

#include <stdlib.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/SystemCounters.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using platform::posix::StatusPageFetcher;

// A status page on loopback that keeps each connection open and counts how many it was given.
// While `hold` is set it reads requests but answers none.
class KeepAliveStatusServer {
public:
    KeepAliveStatusServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(listener_, 16);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~KeepAliveStatusServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    std::string Address() const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/server-status?auto";
    }
    int Connections() const { return connections_; }
    int Answers() const { return answers_; }
    std::atomic<bool> hold = false;

private:
    bool Wait(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                return true;
            }
        }
        return false;
    }

    void Serve() {
        while (Wait(listener_)) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            ++connections_;
            std::string request;
            char buffer[4096];
            while (Wait(client)) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(n));
                while (request.find("\r\n\r\n") != std::string::npos) {
                    request.erase(0, request.find("\r\n\r\n") + 4);
                    while (hold && !stop_) {
                        std::this_thread::sleep_for(5ms);
                    }
                    const std::string body = "BusyWorkers: 1\nTotal kBytes: 10\n";
                    const std::string reply =
                        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
                    // Counted before it is sent: the reader may look as soon as it has the page.
                    ++answers_;
                    (void)!::write(client, reply.data(), reply.size());
                }
            }
            ::close(client);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ = false;
    std::atomic<int> connections_ = 0;
    std::atomic<int> answers_ = 0;
    std::thread thread_;
};

TEST(StatusPageFetcher, EveryReadGoesOverOneKeptConnection) {
    KeepAliveStatusServer server;
    StatusPageFetcher fetcher(2000ms);
    for (int i = 0; i < 5; ++i) {
        StatusPageFetcher::Outcome outcome = fetcher.Read(server.Address(), 1000ms);
        ASSERT_TRUE(outcome.page.ok()) << outcome.page.failure().description;
        EXPECT_NE(outcome.page->find("BusyWorkers: 1"), std::string::npos);
    }
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(server.Answers(), 5);
}

TEST(StatusPageFetcher, AServerThatDoesNotAnswerMissesThatReadOnly) {
    KeepAliveStatusServer server;
    StatusPageFetcher fetcher(5000ms);
    server.hold = true;
    const auto start = std::chrono::steady_clock::now();
    const auto missed = fetcher.Read(server.Address(), 50ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);  // not held for the read's 5 s
    ASSERT_FALSE(missed.page.ok());
    EXPECT_TRUE(missed.transient);

    // The read goes on; once the server answers, the figures are back.
    server.hold = false;
    StatusPageFetcher::Outcome back = fetcher.Read(server.Address(), 2000ms);
    ASSERT_TRUE(back.page.ok()) << back.page.failure().description;
    EXPECT_EQ(server.Answers(), 1);  // one read under way at a time, never a second beside it

    // Nobody listening at all: a miss of that read, not the end of the counters.
    const auto refused = fetcher.Read("http://127.0.0.1:9/server-status?auto", 2000ms);
    ASSERT_FALSE(refused.page.ok());
    EXPECT_TRUE(refused.transient);
    // A page that is not there is no miss: the counters are not where they are looked for.
    const auto elsewhere = fetcher.Read("http://192.0.2.1/server-status", 2000ms);
    ASSERT_FALSE(elsewhere.page.ok());
    EXPECT_FALSE(elsewhere.transient);
}

TEST(StatusPageFetcher, TheMonitorsReadsNeitherHoldTheWindowNorOpenAConnectionEachSecond) {
    KeepAliveStatusServer server;
    testing_support::TempFolder program{"status program"};
    ::setenv("TESVO_WEB_STATUS_URL", server.Address().c_str(), 1);
    auto counters = platform::CreateSystemCounters(program.Path());
    // A read not answered within the window's wait is a miss; on a busy machine some are.
    int answered = 0;
    for (int attempt = 0; attempt < 200 && answered < 5; ++attempt) {
        std::this_thread::sleep_for(20ms);
        answered += counters->QueryWebService(platform::WebCounterClass::Raw).ok() ? 1 : 0;
    }
    EXPECT_EQ(answered, 5);
    EXPECT_EQ(server.Connections(), 1);

    server.hold = true;
    std::this_thread::sleep_for(60ms);
    const auto start = std::chrono::steady_clock::now();
    const auto missed = counters->QueryWebService(platform::WebCounterClass::Raw);
    // The fall-back form is the same read, not a second wait.
    const auto fallBack = counters->QueryWebService(platform::WebCounterClass::Formatted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);  // well short of the read's own 2 s
    ::unsetenv("TESVO_WEB_STATUS_URL");
    EXPECT_FALSE(missed.ok());
    EXPECT_FALSE(fallBack.ok());
    EXPECT_TRUE(counters->LastWebServiceFailureWasTransient());
    server.hold = false;
}

}  // namespace
