/*
 * Runs a real Apache httpd for tests and talks raw HTTP to it over loopback. The server lives in
 * its own temporary folder: the constructor picks a free port, writes httpd.conf from the options,
 * spawns the binary in its own process group, and polls the status page until it answers, trying a
 * few times. Connection wraps one client socket whose readers each give up after a few seconds.
 * ParseHead splits a reply's head for both Connection::Ask and Exchange. Exchange opens one
 * connection per request and reads until the server closes it.
 */
#include "support/ApacheServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/Text.h"
#include "platform/posix/Spawn.h"
#include "platform/posix/WebServerStatus.h"
#include "support/ServerLog.h"
#include "support/ServerProcess.h"

namespace testing_support {
namespace {

// Port 0 lets the kernel choose the port at bind time.
sockaddr_in Loopback(int port, const std::string& address = "127.0.0.1") {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &result.sin_addr);
    return result;
}

// With no process count, only StartServers 1 is set. Prefork sets every count to the process
// count. Threaded MPMs multiply: processes 2 with threads unset (so 4) give ThreadsPerChild 4,
// MaxSpareThreads 8 and MaxRequestWorkers 8.
std::string MpmConfig(const ApacheOptions& options) {
    std::string config = "LoadModule mpm_" + options.mpm + "_module " + ApacheServer::kModules + "mod_mpm_" +
                         options.mpm + ".so\n";
    if (options.processes <= 0) {
        return config + "StartServers 1\n";
    }
    const std::string processes = std::to_string(options.processes);
    if (options.mpm == "prefork") {
        return config + "StartServers " + processes + "\nMinSpareServers " + processes +
               "\nMaxSpareServers " + processes + "\nServerLimit " + processes + "\nMaxRequestWorkers " +
               processes + "\n";
    }
    const int threads = options.threadsPerProcess > 0 ? options.threadsPerProcess : 4;
    const std::string all = std::to_string(threads * options.processes);
    return config + "StartServers " + processes + "\nServerLimit " + processes + "\nThreadsPerChild " +
           std::to_string(threads) + "\nThreadLimit " + std::to_string(threads) + "\nMinSpareThreads " +
           std::to_string(threads) + "\nMaxSpareThreads " + all + "\nMaxRequestWorkers " + all + "\n";
}

}  // namespace

// The kernel assigns the port when port 0 is bound, and getsockname reads it back. The socket is
// closed before returning, so the port is only known to have been free at that moment.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool ApacheServer::Installed() {
    return ::access(kBinary, X_OK) == 0;
}

// port_ must be set before Configuration runs, because the Listen line is built from it. A failed
// spawn returns at once and leaves running_ false.
ApacheServer::ApacheServer(const ApacheOptions& options) {
    const std::string root = folder_.Path();
    ::chmod(root.c_str(), 0755);  // the server's workers run as nobody when the tests run as root
    ::mkdir((root + "/htdocs").c_str(), 0755);
    // A port found free can be taken by another test's server before this one binds it: the
    // server then ends at once and is started again on another port.
    for (int start = 0; start < 3 && !running_; ++start) {
        SetAsideErrorLog(folder_, start);
        port_ = FreeLoopbackPort();
        folder_.Write("httpd.conf", Configuration(options));
        platform::posix::SpawnStreams streams;
        streams.ownProcessGroup = true;
        std::vector<std::string> command = options.launcher;
        // The launcher, if any, comes first, so httpd runs as its argument. -DFOREGROUND keeps
        // httpd from detaching, so pid_ stays the parent that Stop ends and GracefulReload
        // signals.
        command.insert(command.end(), {kBinary, "-f", folder_.File("httpd.conf"), "-DFOREGROUND"});
        auto pid = platform::posix::Spawn(command, {}, streams);
        if (!pid) {
            return;
        }
        pid_ = *pid;
        // Up to 15 s: a loaded machine running the sanitizers' build may take seconds before a
        // child answers, and each unanswered status request costs up to half a second itself.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!running_ && std::chrono::steady_clock::now() < deadline) {
            // A child that has already exited, for example because it could not bind the port, is
            // reaped here. That ends this attempt early, and the next one picks a new port.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            running_ = platform::posix::FetchStatusPage(StatusAddress(), std::chrono::milliseconds(500)).ok();
            if (!running_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        // A server that never answered (seen now and then under the sanitizers with the tests
        // run in parallel) is ended, not left behind, before the next start.
        if (!running_) {
            Stop();
        }
    }
}

// Every path the server writes to (pid file, runtime dir, error log) is inside the temporary
// folder. Each entry of options.modules is written after "LoadModule", so it must hold both the
// module name and its file. extraConfig is appended last.
std::string ApacheServer::Configuration(const ApacheOptions& options) const {
    const std::string root = folder_.Path();
    const std::string modules = kModules;
    std::string config = "ServerRoot \"" + root + "\"\n" + "DefaultRuntimeDir \"" + root + "\"\n" +
                         "PidFile \"" + root + "/httpd.pid\"\n" + "ErrorLog \"" + root + "/error.log\"\n" +
                         "Listen 127.0.0.1:" + std::to_string(port_) + "\n" + "ServerName 127.0.0.1\n" +
                         MpmConfig(options) + "LoadModule authz_core_module " + modules +
                         "mod_authz_core.so\n" + "LoadModule status_module " + modules + "mod_status.so\n";
    for (const std::string& module : options.modules) {
        config += "LoadModule " + module + "\n";
    }
    config += "DocumentRoot \"" + root + "/htdocs\"\n" + "ExtendedStatus On\n" +
              "<Location \"/server-status\">\n    SetHandler server-status\n    Require all granted\n"
              "</Location>\n";
    // As root, httpd needs a User and Group for its workers; this is why the folders and published
    // files are given read and search permission for others.
    if (::geteuid() == 0) {
        config += "User nobody\nGroup nogroup\n";
    }
    return config + options.extraConfig + "\n";
}

ApacheServer::~ApacheServer() {
    Stop();
}

void ApacheServer::Stop() {
    EndServer(pid_);
    running_ = false;
}

std::string ApacheServer::Address(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Mode 0644 lets workers running as nobody read the file. The content is simply bytes repeated "x"
// characters, so tests can check sizes.
void ApacheServer::Publish(const std::string& name, std::size_t bytes) const {
    folder_.Write("htdocs/" + name, std::string(bytes, 'x'));
    ::chmod(folder_.File("htdocs/" + name).c_str(), 0644);
}

std::string ApacheServer::ErrorLog() const {
    return folder_.Read("error.log");
}

std::size_t ApacheServer::CountInErrorLog(const std::string& text) const {
    return CountIn(ErrorLog(), text);
}

bool ApacheServer::WaitForErrorLog(const std::string& text, std::size_t times,
                                   std::chrono::milliseconds limit) const {
    // The log is read again on every check, so lines written after the call are counted.
    return WaitForCount([this] { return ErrorLog(); }, text, times, limit);
}

// SIGUSR1 is Apache's graceful restart signal. It is sent only while a spawned server is recorded.
void ApacheServer::GracefulReload() const {
    if (pid_ > 0) {
        ::kill(pid_, SIGUSR1);
    }
}

// An address containing ':' is taken as IPv6. That branch ignores source and receiveBuffer.
Connection::Connection(int port, const std::string& source, int receiveBuffer, const std::string& server) {
    if (server.find(':') != std::string::npos) {
        fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET6, server.c_str(), &address.sin6_addr);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        return;
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_RCVBUF is set before connect so the smaller buffer applies from the handshake on.
    if (receiveBuffer > 0) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    if (!source.empty()) {
        const sockaddr_in local = Loopback(0, source);
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    }
    const sockaddr_in address = Loopback(port, server);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

Connection::~Connection() {
    ::close(fd_);
}

// MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE that would
// end the test process.
void Connection::Send(const std::string& bytes) const {
    (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Blocks with no time limit until the peer closes or an error occurs. Only the byte count is kept,
// so large bodies cost no memory.
std::size_t Connection::ReadToEnd() const {
    std::size_t total = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return total;
        }
        total += static_cast<std::size_t>(n);
    }
}

// Reads until the peer closes, with a 5 s limit. A server that keeps the connection open makes
// this wait the full 5 s and return what arrived.
std::string Connection::ReadAll() const {
    std::string result;
    char buffer[65536];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) {
            continue;
        }
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        result.append(buffer, static_cast<std::size_t>(n));
    }
    return result;
}

// Reads one byte at a time so nothing past the status line is consumed; the headers stay in the
// socket for later reads. "HTTP/1.1 200 OK\r\n" gives atoi("200 OK\r\n") = 200. A partial or
// non-HTTP line gives 0.
int Connection::ReadStatus() const {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!line.ends_with("\r\n") && std::chrono::steady_clock::now() < end) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) {
            continue;
        }
        char c = 0;
        if (::recv(fd_, &c, 1, 0) != 1) {
            break;
        }
        line += c;
    }
    if (!line.starts_with("HTTP/") || !line.ends_with("\r\n")) {
        return 0;
    }
    return std::atoi(line.c_str() + line.find(' ') + 1);
}

namespace {

// Splits "status line, headers, blank line" into the reply; false when `raw` has no whole head.
bool ParseHead(const std::string& raw, HttpReply& reply, std::size_t& bodyStart) {
    const auto headEnd = raw.find("\r\n\r\n");
    if (raw.compare(0, 5, "HTTP/") != 0 || headEnd == std::string::npos) {
        return false;
    }
    // The status is parsed from the text after the first space of the status line.
    reply.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
    std::size_t at = raw.find("\r\n") + 2;
    while (at < headEnd) {
        const auto lineEnd = raw.find("\r\n", at);
        const std::string line = raw.substr(at, lineEnd - at);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            // Names are lowercased so Header can look them up case-insensitively. A repeated
            // header keeps its last value, and lines without a colon are skipped.
            const std::string name = common::LowerAscii(line.substr(0, colon));
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            reply.headers[name] = value;
        }
        at = lineEnd + 2;
    }
    bodyStart = headEnd + 4;
    return true;
}

}  // namespace

// The head is parsed again from the start after each read until Content-Length bytes of body are
// present. A missing Content-Length reads as 0, so the reply returns as soon as the head is
// complete. Bytes beyond the body, such as a second pipelined reply, are dropped. Closing or the 5
// s limit gives an empty HttpReply.
HttpReply Connection::Ask(const std::string& request) const {
    Send(request);
    std::string raw;
    HttpReply reply;
    std::size_t bodyStart = 0;
    char buffer[65536];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        if (ParseHead(raw, reply, bodyStart)) {
            const auto length = static_cast<std::size_t>(std::atoll(reply.Header("content-length").c_str()));
            if (raw.size() >= bodyStart + length) {
                reply.body = raw.substr(bodyStart, length);
                return reply;
            }
        }
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) {
            continue;
        }
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    return HttpReply{};
}

// lowerName must already be lowercase, since stored names are. An absent header gives an empty
// string.
std::string HttpReply::Header(const std::string& lowerName) const {
    const auto found = headers.find(lowerName);
    return found != headers.end() ? found->second : std::string();
}

// The body is everything after the head up to the close, not limited by Content-Length. A reply
// with no whole head gets status 0.
HttpReply Exchange(int port, const std::string& request, const std::string& source) {
    HttpReply reply;
    const Connection connection(port, source);
    if (!connection.Connected()) {
        return reply;
    }
    connection.Send(request);
    const std::string raw = connection.ReadAll();
    std::size_t bodyStart = 0;
    if (ParseHead(raw, reply, bodyStart)) {
        reply.body = raw.substr(bodyStart);
    } else {
        reply.status = 0;
    }
    return reply;
}

// headers is placed before the blank line that ends the request, so each of its lines must end in
// "\r\n", for example "Range: bytes=0-1\r\n". HTTP/1.0 makes the server close the connection after
// replying, which is what Exchange's read waits for.
HttpReply Get(int port, const std::string& path, const std::string& source, const std::string& headers) {
    return Exchange(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n", source);
}

}  // namespace testing_support
