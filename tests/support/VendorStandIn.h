#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

/// The maker's web service, stood in for on 127.0.0.1 (an ephemeral port) by a thread of the test:
/// it answers each path with a scripted reply and records every request it received. Every wait
/// in it is bounded, and stopping it closes every connection it still holds.
class VendorStandIn {
public:
    enum class Behaviour {
        Answer,  // a complete reply
        Slow,    // a complete reply after `delayMs`
        Cut,     // announces more body than it sends, then closes
        Reset,   // resets the connection without a word
        Silent,  // takes the request and never answers
    };
    struct Reply {
        std::string body;
        Behaviour behaviour = Behaviour::Answer;
        std::string status = "200 OK";
        int delayMs = 0;
    };
    struct Request {
        std::string line;  // "GET /ad/news.asp?rnum=12 HTTP/1.1"
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;

        std::string Path() const { return target.substr(0, target.find('?')); }
        std::string Query() const;
        /// The value of the header `name` (any case); empty when it was not sent.
        std::string Header(const std::string& name) const;
    };

    VendorStandIn();
    ~VendorStandIn();
    VendorStandIn(const VendorStandIn&) = delete;
    VendorStandIn& operator=(const VendorStandIn&) = delete;

    /// "127.0.0.1:port", the value for TESVO_VENDOR_HOST.
    std::string Host() const;
    int Port() const { return port_; }

    /// The reply for `path` (without the query); other paths get "404 Not Found".
    void Serve(const std::string& path, Reply reply);

    std::vector<Request> Requests() const;
    /// Waits (at most `timeoutMs`) until `count` requests have been received.
    bool WaitForRequests(std::size_t count, int timeoutMs) const;

private:
    void Run();
    void Handle(int connection);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::vector<Request> requests_;
    std::vector<int> held_;  // connections of silent replies, closed at the end
    std::thread thread_;
};

/// Sets TESVO_VENDOR_HOST for the lifetime of the object and restores it after.
class ScopedVendorHost {
public:
    explicit ScopedVendorHost(const std::string& host);
    ~ScopedVendorHost();
    ScopedVendorHost(const ScopedVendorHost&) = delete;
    ScopedVendorHost& operator=(const ScopedVendorHost&) = delete;

private:
    bool had_ = false;
    std::string previous_;
};

}  // namespace testing_support
