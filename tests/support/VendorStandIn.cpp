/*
 * Runs a loopback HTTP service on its own thread, scripted per path by the test and inspected
 * afterwards. The constructor binds port 0 so the kernel picks a port, then starts Run, which
 * accepts one connection at a time and hands it to Handle. Handle reads the request head, records
 * it, looks up the reply set by Serve for its path and sends it in the scripted way. The test
 * thread and this thread share replies_, requests_ and held_ under mutex_.
 */
#include "support/VendorStandIn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "common/Text.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Reading stops once the head reaches 64 KiB, checked before each read, so a head can end up to
// one 4096-byte read longer; it also stops after 2 s.
constexpr int kHeadLimit = 64 * 1024;
constexpr int kHeadTimeoutMs = 2000;

// MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test process;
// after the first error or zero-byte send, the rest is dropped.
void SendAll(int connection, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

// For the target "/ad/news.asp?rnum=12" this gives "rnum=12"; a target without '?' gives an empty
// query.
std::string VendorStandIn::Request::Query() const {
    const auto mark = target.find('?');
    return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

std::string VendorStandIn::Request::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (common::EqualsIgnoringAsciiCase(key, name)) {
            return value;
        }
    }
    return {};
}

VendorStandIn::VendorStandIn() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the stand-in service cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
}

// Joining first means Run and Handle are done with listener_ and held_, so the closes below run
// alone.
VendorStandIn::~VendorStandIn() {
    stop_ = true;
    thread_.join();
    close(listener_);
    for (const int connection : held_) {
        close(connection);
    }
}

std::string VendorStandIn::Host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

void VendorStandIn::Serve(const std::string& path, Reply reply) {
    const std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

std::vector<VendorStandIn::Request> VendorStandIn::Requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

// Checks every 5 ms; with a timeoutMs of zero or less it returns false without checking.
bool VendorStandIn::WaitForRequests(std::size_t count, int timeoutMs) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        {
            const std::lock_guard lock(mutex_);
            if (requests_.size() >= count) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The 20 ms poll timeout lets stop_ be seen between connections; because each connection is
// handled on this thread, a Slow reply delays the next accept.
void VendorStandIn::Run() {
    while (!stop_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (poll(&waiting, 1, 20) <= 0) {
            continue;
        }
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            Handle(connection);
        }
    }
}

void VendorStandIn::Handle(int connection) {
    // Read the request head, bounded in size and time.
    std::string head;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kHeadTimeoutMs);
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kHeadLimit &&
           Clock::now() < deadline && !stop_) {
        pollfd readable{connection, POLLIN, 0};
        if (poll(&readable, 1, 20) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        head.append(buffer, static_cast<std::size_t>(n));
    }
    Request request;
    // In "GET /ad/news.asp?rnum=12 HTTP/1.1" the blanks are at 3 and 24, so the target is
    // "/ad/news.asp?rnum=12"; a line with fewer than two blanks leaves the target empty.
    std::size_t lineEnd = head.find("\r\n");
    request.line = head.substr(0, lineEnd);
    const auto firstBlank = request.line.find(' ');
    const auto lastBlank = request.line.rfind(' ');
    if (firstBlank != std::string::npos && lastBlank > firstBlank) {
        request.target = request.line.substr(firstBlank + 1, lastBlank - firstBlank - 1);
    }
    // Each later line with a colon becomes a header, with the name as sent and the value without
    // leading spaces; lines without a colon, the blank line included, are skipped.
    while (lineEnd != std::string::npos) {
        const auto next = head.find("\r\n", lineEnd + 2);
        const std::string line =
            head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            const auto valueStart = line.find_first_not_of(' ', colon + 1);
            request.headers.emplace_back(line.substr(0, colon), valueStart == std::string::npos
                                                                    ? std::string()
                                                                    : line.substr(valueStart));
        }
        lineEnd = next;
    }
    Reply reply{"Not Found", Behaviour::Answer, "404 Not Found", 0};
    {
        const std::lock_guard lock(mutex_);
        // The request is recorded before the reply is chosen, so Silent and Reset requests are
        // counted too; the lookup uses the path without the query.
        requests_.push_back(request);
        if (const auto found = replies_.find(request.Path()); found != replies_.end()) {
            reply = found->second;
        }
    }
    const std::string answer =
        "HTTP/1.1 " + reply.status + "\r\nContent-Type: text/html; charset=gb2312\r\n" +
        "Connection: close\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
    switch (reply.behaviour) {
        // The connection stays open in held_ until the destructor closes it; returning here skips
        // the close below.
        case Behaviour::Silent: {
            const std::lock_guard lock(mutex_);
            held_.push_back(connection);
            return;
        }
        case Behaviour::Reset: {
            // Lingering turned on with a zero timeout makes the close below send a reset instead
            // of an orderly end.
            const linger abort{1, 0};
            setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            break;
        }
        case Behaviour::Cut:
            // It announces 100 bytes more than it sends, so a 10-byte body claims 110; the status
            // is 200 OK whatever the reply holds.
            SendAll(connection, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                                    std::to_string(reply.body.size() + 100) + "\r\n\r\n" + reply.body);
            break;
        case Behaviour::Slow: {
            const auto until = Clock::now() + std::chrono::milliseconds(reply.delayMs);
            while (Clock::now() < until && !stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            SendAll(connection, answer + reply.body);
            break;
        }
        case Behaviour::Answer:
            SendAll(connection, answer + reply.body);
            break;
    }
    close(connection);
}

ScopedVendorHost::ScopedVendorHost(const std::string& host) {
    // A previous value, even an empty one, is restored by the destructor; when there was none, the
    // variable is unset again.
    if (const char* previous = std::getenv("TESVO_VENDOR_HOST")) {
        had_ = true;
        previous_ = previous;
    }
    setenv("TESVO_VENDOR_HOST", host.c_str(), 1);
}

ScopedVendorHost::~ScopedVendorHost() {
    if (had_) {
        setenv("TESVO_VENDOR_HOST", previous_.c_str(), 1);
    } else {
        unsetenv("TESVO_VENDOR_HOST");
    }
}

}  // namespace testing_support
