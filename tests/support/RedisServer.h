#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/TempFolder.h"

namespace testing_support {

/// A real redis-server on a free 127.0.0.1 port, keeping nothing on disk, stopped at the end. It
/// can be stopped and started again on the same port, as an outage and a recovery.
class RedisServer {
public:
    static constexpr const char* kBinary = "/usr/bin/redis-server";
    static bool Installed();

    /// `password`: asked of every client when not empty.
    explicit RedisServer(std::string password = {});
    ~RedisServer();
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    /// True once it answered a PING.
    bool Running() const { return pid_ > 0; }
    int Port() const { return port_; }
    std::string Url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
    /// Runs one command (words, no quoting) and returns its reply as redis-cli prints it.
    std::string Command(const std::vector<std::string>& words) const;
    void Stop();
    /// Freezes it (SIGSTOP): connections stay open and nothing answers, as a hung server.
    void Pause() const;
    void Resume() const;
    /// Starts it again on the same port (with nothing of before); false when it did not answer.
    bool Start();

private:
    TempFolder folder_{"redis"};
    std::string password_;
    pid_t pid_ = -1;
    int port_ = 0;
};

/// A peer on a free 127.0.0.1 port that accepts connections and never answers: Redis hung.
class StalledPeer {
public:
    StalledPeer();
    ~StalledPeer();
    StalledPeer(const StalledPeer&) = delete;
    StalledPeer& operator=(const StalledPeer&) = delete;
    int Port() const { return port_; }
    std::string Url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
    int Accepted() const { return accepted_.load(); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> held_;
    std::thread thread_;
};

}  // namespace testing_support
