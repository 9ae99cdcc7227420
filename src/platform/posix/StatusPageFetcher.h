#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/Failure.h"
#include "platform/posix/WebServerStatus.h"

namespace platform::posix {

/// Reads the web server's status page on a thread of its own, one read at a time, over one
/// connection kept open between reads, so that the monitor's own reads neither hold the window nor
/// leave a closed connection (and its traffic) behind every second.
class StatusPageFetcher {
public:
    /// `timeout` bounds each read, connection included.
    explicit StatusPageFetcher(std::chrono::milliseconds timeout);
    ~StatusPageFetcher();
    StatusPageFetcher(const StatusPageFetcher&) = delete;
    StatusPageFetcher& operator=(const StatusPageFetcher&) = delete;

    using Outcome = StatusRead;

    /// Starts a read of `address` (loopback http only) unless one is still under way, and waits
    /// at most `wait` for it. A read that is not done by then is a transient failure; it goes on in
    /// the background, and its page is what a later call gets.
    Outcome Read(const std::string& address, std::chrono::milliseconds wait);

private:
    void Run();

    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::chrono::milliseconds timeout_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> requested_;  // the address of the read to start
    bool busy_ = false;                     // a read is under way
    std::optional<Outcome> done_;           // the outcome of the last read, not yet taken
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace platform::posix
