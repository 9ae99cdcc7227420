#include "support/NginxServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/posix/Spawn.h"
#include "support/ApacheServer.h"
#include "support/ServerLog.h"
#include "support/ServerProcess.h"

namespace testing_support {
namespace {

bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

bool NginxServer::Installed() {
    return ::access(kBinary, X_OK) == 0;
}

std::string NginxServer::Configuration(const NginxOptions& options, const std::string& prefix, int port) {
    std::string config = options.main;
    config += "\nworker_processes " + std::to_string(options.workers) + ";\ndaemon off;\npid " + prefix +
              "/nginx.pid;\nerror_log " + prefix + "/error.log info;\n";
    if (::geteuid() == 0) {
        config += "user nobody nogroup;\n";
    }
    config += "events {\n    worker_connections " + std::to_string(options.workerConnections) + ";\n}\n";
    config += "http {\n    access_log " + prefix + "/access.log;\n    client_body_temp_path " + prefix +
              "/tmp;\n    proxy_temp_path " + prefix + "/tmp;\n    fastcgi_temp_path " + prefix +
              "/tmp;\n    uwsgi_temp_path " + prefix + "/tmp;\n    scgi_temp_path " + prefix + "/tmp;\n" +
              options.http + "\n    server {\n        listen 127.0.0.1:" + std::to_string(port) +
              options.listen + ";\n        server_name 127.0.0.1;\n        root " + prefix + "/html;\n" +
              options.server + "\n    }\n}\n";
    return config;
}

NginxServer::NginxServer(const NginxOptions& options) {
    const std::string root = folder_.Path();
    ::chmod(root.c_str(), 0755);  // the workers run as nobody when the tests run as root
    ::mkdir((root + "/html").c_str(), 0755);
    ::mkdir((root + "/tmp").c_str(), 0700);
    for (int start = 0; start < 3 && !running_; ++start) {
        SetAsideErrorLog(folder_, start);
        port_ = FreeLoopbackPort();
        folder_.Write("nginx.conf", Configuration(options, root, port_));
        platform::posix::SpawnStreams streams;
        streams.ownProcessGroup = true;
        std::vector<std::string> command = options.launcher;
        command.insert(command.end(), {kBinary, "-p", root, "-c", folder_.File("nginx.conf")});
        auto pid = platform::posix::Spawn(command, {}, streams);
        if (!pid) {
            return;
        }
        pid_ = *pid;
        // Up to 30 s: the sanitizers' build on a loaded machine starts slowly.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!running_ && std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            running_ = Accepts(port_);
            if (!running_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
}

NginxServer::~NginxServer() {
    Stop();
}

void NginxServer::Stop() {
    EndServer(pid_);
    running_ = false;
}

void NginxServer::Publish(const std::string& name, std::size_t bytes) const {
    folder_.Write("html/" + name, std::string(bytes, 'x'));
    ::chmod(folder_.File("html/" + name).c_str(), 0644);
}

std::string NginxServer::ErrorLog() const {
    return folder_.Exists("error.log") ? folder_.Read("error.log") : std::string();
}

std::size_t NginxServer::CountInErrorLog(const std::string& text) const {
    return CountIn(ErrorLog(), text);
}

bool NginxServer::WaitForErrorLog(const std::string& text, std::size_t times,
                                  std::chrono::milliseconds limit) const {
    return WaitForCount([this] { return ErrorLog(); }, text, times, limit);
}

void NginxServer::Reload() const {
    if (pid_ > 0) {
        ::kill(pid_, SIGHUP);
    }
}

int NginxServer::TestConfiguration(std::string* output) const {
    const std::string file = folder_.File("test-output.txt");
    const std::string command = std::string(kBinary) + " -t -p '" + folder_.Path() + "' -c '" +
                                folder_.File("nginx.conf") + "' >'" + file + "' 2>&1";
    const int status = std::system(command.c_str());
    if (output != nullptr) {
        *output = folder_.Read("test-output.txt");
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_support
