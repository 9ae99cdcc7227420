#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace testing_support {

/// How the server is set up; the defaults give one event-MPM process with the status page.
struct ApacheOptions {
    std::string mpm = "event";  ///< event, worker or prefork
    /// Child processes, kept at exactly this number (0: the MPM's own start-up default).
    int processes = 0;
    int threadsPerProcess = 0;  ///< event/worker only; 0: the MPM's default
    /// Extra modules as "name path", e.g. "remoteip_module /usr/lib/apache2/modules/mod_remoteip.so".
    std::vector<std::string> modules;
    /// Lines added at the end of the configuration.
    std::string extraConfig;
    /// A command the server is started through, e.g. one that gives it a mount namespace of its
    /// own; the server's own command line is appended to it.
    std::vector<std::string> launcher;
};

/// A real Apache httpd on a free 127.0.0.1 port with its status page at /server-status, run from
/// its own configuration in a temporary folder and stopped at the end.
class ApacheServer {
public:
    static constexpr const char* kBinary = "/usr/sbin/apache2";
    static constexpr const char* kModules = "/usr/lib/apache2/modules/";
    static bool Installed();

    explicit ApacheServer(const ApacheOptions& options = {});
    ~ApacheServer();
    ApacheServer(const ApacheServer&) = delete;
    ApacheServer& operator=(const ApacheServer&) = delete;

    /// True once the status page answered.
    bool Running() const { return running_; }
    int Port() const { return port_; }
    std::string Address(const std::string& path) const;
    std::string StatusAddress() const { return Address("/server-status?auto"); }
    /// The server's own folder (configuration, logs, document root below "htdocs").
    const TempFolder& Folder() const { return folder_; }
    /// Puts a file of `bytes` bytes into the document root.
    void Publish(const std::string& name, std::size_t bytes) const;
    /// The server's error log, for a failing test's message.
    std::string ErrorLog() const;
    /// How often `text` occurs in the error log.
    std::size_t CountInErrorLog(const std::string& text) const;
    /// Waits until `text` occurs at least `times` times in the error log; false after `limit`.
    bool WaitForErrorLog(const std::string& text, std::size_t times,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    /// Asks the server to reload its configuration gracefully (as `apachectl graceful` does).
    void GracefulReload() const;
    pid_t Pid() const { return pid_; }
    void Stop();

private:
    std::string Configuration(const ApacheOptions& options) const;

    TempFolder folder_{"apache"};
    pid_t pid_ = -1;
    int port_ = 0;
    bool running_ = false;
};

struct HttpReply;

/// A TCP connection to `server`:`port` (IPv4 or IPv6 text), closed at the end; from `source`
/// (another loopback address such as "127.0.0.9") when given; with a receive buffer of
/// `receiveBuffer` bytes when not 0, so that a large answer stalls the server's writer.
class Connection {
public:
    explicit Connection(int port, const std::string& source = {}, int receiveBuffer = 0,
                        const std::string& server = "127.0.0.1");
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    bool Connected() const { return connected_; }
    void Send(const std::string& bytes) const;
    /// Reads until the server closes the connection; the number of bytes read.
    std::size_t ReadToEnd() const;
    /// Reads until the server closes the connection or 5 s pass; the bytes read.
    std::string ReadAll() const;
    /// Reads the answer's status line only, leaving the rest unread; 0 when none came within 5 s.
    int ReadStatus() const;
    /// Sends one request and reads its answer (to its Content-Length), keeping the connection.
    HttpReply Ask(const std::string& request) const;

private:
    int fd_ = -1;
    bool connected_ = false;
};

/// One HTTP answer as it came over the wire.
struct HttpReply {
    int status = 0;  ///< 0: no answer (connection refused or closed without a status line)
    std::map<std::string, std::string> headers;  ///< names in lower case
    std::string body;
    std::string Header(const std::string& lowerName) const;
};

/// Sends `request` (a whole HTTP/1.x request) on a new connection and reads the answer.
HttpReply Exchange(int port, const std::string& request, const std::string& source = {});

/// A GET of `path` with HTTP/1.0 and the given extra header lines ("Name: value\r\n" each).
HttpReply Get(int port, const std::string& path, const std::string& source = {},
              const std::string& headers = {});

/// A port on 127.0.0.1 that nothing listens on at the moment.
int FreeLoopbackPort();

}  // namespace testing_support
