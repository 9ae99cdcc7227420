/*
 * Test helpers that run a real Apache httpd and open raw loopback TCP clients against it. The
 * server's constructor writes a minimal configuration into its temporary folder, picks a free
 * loopback port, spawns the binary in the foreground in its own process group, and polls the
 * status page until it answers. Stop, which the destructor also runs, ends the server with SIGTERM
 * and falls back to SIGKILL on the whole group. Connection opens a blocking socket to a loopback
 * port, used to send a request and count the bytes of the reply.
 */
#include "monitor/ApacheServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/posix/Spawn.h"
#include "platform/posix/WebServerStatus.h"

namespace testing_support {
namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back before the
// socket is closed.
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

ApacheServer::ApacheServer() {
    const std::string root = folder_.Path();
    ::chmod(root.c_str(), 0755);  // the server's workers run as nobody when the tests run as root
    ::mkdir((root + "/htdocs").c_str(), 0755);
    port_ = FreeLoopbackPort();
    const std::string modules = "/usr/lib/apache2/modules/";
    // Everything the server writes stays in the folder. Only the event MPM, authz_core and status
    // modules are loaded, and ExtendedStatus together with the granted /server-status location
    // provides the page that FetchStatusPage reads.
    std::string config =
        "ServerRoot \"" + root + "\"\n" + "DefaultRuntimeDir \"" + root + "\"\n" + "PidFile \"" + root +
        "/httpd.pid\"\n" + "ErrorLog \"" + root + "/error.log\"\n" +
        "Listen 127.0.0.1:" + std::to_string(port_) + "\n" + "ServerName 127.0.0.1\n" +
        "LoadModule mpm_event_module " + modules + "mod_mpm_event.so\n" + "LoadModule authz_core_module " +
        modules + "mod_authz_core.so\n" + "LoadModule status_module " + modules + "mod_status.so\n" +
        "DocumentRoot \"" + root + "/htdocs\"\n" + "ExtendedStatus On\n" + "StartServers 1\n" +
        "<Location \"/server-status\">\n    SetHandler server-status\n    Require all granted\n"
        "</Location>\n";
    if (::geteuid() == 0) {
        config += "User nobody\nGroup nogroup\n";
    }
    folder_.Write("httpd.conf", config);

    platform::posix::SpawnStreams streams;
    // A process group of its own lets Stop signal the server and all its children at once through
    // the negative pid.
    streams.ownProcessGroup = true;
    auto pid =
        platform::posix::Spawn({kBinary, "-f", folder_.File("httpd.conf"), "-DFOREGROUND"}, {}, streams);
    if (!pid) {
        return;
    }
    pid_ = *pid;
    // Up to 100 tries, each a fetch with a 500 ms timeout and a 50 ms pause after a failure;
    // running_ stays false if no try gets an answer.
    for (int attempt = 0; attempt < 100 && !running_; ++attempt) {
        running_ = platform::posix::FetchStatusPage(StatusAddress(), std::chrono::milliseconds(500)).ok();
        if (!running_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

ApacheServer::~ApacheServer() {
    Stop();
}

void ApacheServer::Stop() {
    // Stop also runs from the destructor; resetting pid_ to -1 makes repeated calls do nothing.
    if (pid_ < 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    // Gives SIGTERM about 5 seconds, 100 polls of 50 ms each, before the whole group is killed.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            running_ = false;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    running_ = false;
}

std::string ApacheServer::Address(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ApacheServer::Publish(const std::string& name, std::size_t bytes) const {
    // The content is `bytes` copies of 'x'; mode 0644 lets workers running as nobody read the
    // file.
    folder_.Write("htdocs/" + name, std::string(bytes, 'x'));
    ::chmod(folder_.File("htdocs/" + name).c_str(), 0644);
}

std::string ApacheServer::ErrorLog() const {
    return folder_.Read("error.log");
}

Connection::Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in address = Loopback(port);
    ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

Connection::~Connection() {
    ::close(fd_);
}

// MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE; the result
// is discarded.
void Connection::Send(const std::string& bytes) const {
    (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::size_t Connection::ReadToEnd() const {
    std::size_t total = 0;
    char buffer[65536];
    // Counts the bytes in 64 KiB chunks and keeps none of them; recv returning 0 on close, or a
    // negative value on error, ends the loop.
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return total;
        }
        total += static_cast<std::size_t>(n);
    }
}

}  // namespace testing_support
