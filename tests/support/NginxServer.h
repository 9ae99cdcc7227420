#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace testing_support {

/// How the server is set up; the defaults give two worker processes and one site.
struct NginxOptions {
    int workers = 2;
    int workerConnections = 512;
    /// Lines of the main context (load_module lines go first), of the events and of the http block,
    /// and of the one server block.
    std::string main;
    std::string http;
    std::string server;
    /// Parameters added to the server block's listen directive (" reuseport").
    std::string listen;
    /// A command and its arguments that run the server ("unshare", ...); nginx's own line follows.
    std::vector<std::string> launcher;
};

/// Debian's nginx on a free 127.0.0.1 port, run from its own prefix and configuration in a
/// temporary folder, in the foreground under its master process, and stopped at the end.
class NginxServer {
public:
    static constexpr const char* kBinary = "/usr/sbin/nginx";
    static bool Installed();

    explicit NginxServer(const NginxOptions& options = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    /// True once the server accepted a connection.
    bool Running() const { return running_; }
    int Port() const { return port_; }
    /// The prefix: configuration, logs, document root below "html".
    const TempFolder& Folder() const { return folder_; }
    void Publish(const std::string& name, std::size_t bytes) const;
    std::string ErrorLog() const;
    std::size_t CountInErrorLog(const std::string& text) const;
    bool WaitForErrorLog(const std::string& text, std::size_t times,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    /// `nginx -s reload`'s signal to the master.
    void Reload() const;
    /// Runs `nginx -t` on this server's configuration; its exit status, its output in `output`.
    int TestConfiguration(std::string* output = nullptr) const;
    pid_t Pid() const { return pid_; }
    void Stop();

    /// The configuration text for `options` on `port` with prefix `prefix`.
    static std::string Configuration(const NginxOptions& options, const std::string& prefix, int port);

private:
    TempFolder folder_{"nginx"};
    pid_t pid_ = -1;
    int port_ = 0;
    bool running_ = false;
};

}  // namespace testing_support
