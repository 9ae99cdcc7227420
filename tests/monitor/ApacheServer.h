#pragma once

#include <sys/types.h>

#include <string>

#include "support/TempFolder.h"

namespace testing_support {

/// A real Apache httpd on a free 127.0.0.1 port with its status page at /server-status, run from
/// its own configuration in a temporary folder and stopped at the end.
class ApacheServer {
public:
    static constexpr const char* kBinary = "/usr/sbin/apache2";
    static bool Installed();

    ApacheServer();
    ~ApacheServer();
    ApacheServer(const ApacheServer&) = delete;
    ApacheServer& operator=(const ApacheServer&) = delete;

    /// True once the status page answered.
    bool Running() const { return running_; }
    int Port() const { return port_; }
    std::string Address(const std::string& path) const;
    std::string StatusAddress() const { return Address("/server-status?auto"); }
    /// Puts a file of `bytes` bytes into the document root.
    void Publish(const std::string& name, std::size_t bytes) const;
    /// The server's error log, for a failing test's message.
    std::string ErrorLog() const;
    void Stop();

private:
    TempFolder folder_{"apache"};
    pid_t pid_ = -1;
    int port_ = 0;
    bool running_ = false;
};

/// A TCP connection to 127.0.0.1:`port`, closed at the end.
class Connection {
public:
    explicit Connection(int port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    void Send(const std::string& bytes) const;
    /// Reads until the server closes the connection; the number of bytes read.
    std::size_t ReadToEnd() const;

private:
    int fd_ = -1;
};

/// A port on 127.0.0.1 that nothing listens on at the moment.
int FreeLoopbackPort();

}  // namespace testing_support
