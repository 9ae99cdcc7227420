#include "support/RedisServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/ApacheServer.h"

namespace testing_support {
namespace {

std::string Quoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace

bool RedisServer::Installed() {
    return ::access(kBinary, X_OK) == 0 && ::access("/usr/bin/redis-cli", X_OK) == 0;
}

RedisServer::RedisServer(std::string password) : password_(std::move(password)) {
    port_ = FreeLoopbackPort();
    Start();
}

RedisServer::~RedisServer() {
    Stop();
}

std::string RedisServer::Command(const std::vector<std::string>& words) const {
    std::string line = "/usr/bin/redis-cli --no-auth-warning -h 127.0.0.1 -p " + std::to_string(port_);
    if (!password_.empty()) {
        line += " -a " + Quoted(password_);
    }
    for (const std::string& word : words) {
        line += " " + Quoted(word);
    }
    line += " 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, n);
        }
        ::pclose(pipe);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
        output.pop_back();
    }
    return output;
}

bool RedisServer::Start() {
    Stop();
    std::vector<std::string> args = {kBinary,  "--port",       std::to_string(port_),
                                     "--bind", "127.0.0.1",    "--save",
                                     "",       "--appendonly", "no",
                                     "--dir",  folder_.Path(), "--daemonize",
                                     "no",     "--logfile",    folder_.File("redis.log")};
    if (!password_.empty()) {
        args.insert(args.end(), {"--requirepass", password_});
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Ends with the test, however the test ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Not the test's output: a pipe held open by the server would keep a test run waiting.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        ::execv(kBinary, argv.data());
        ::_exit(127);
    }
    if (pid < 0) {
        return false;
    }
    pid_ = pid;
    for (int i = 0; i < 200; ++i) {
        if (Command({"PING"}) == "PONG") {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    Stop();
    return false;
}

void RedisServer::Pause() const {
    if (pid_ > 0) {
        ::kill(pid_, SIGSTOP);
    }
}

void RedisServer::Resume() const {
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);
    }
}

void RedisServer::Stop() {
    Resume();  // a frozen server cannot take its end
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGKILL);  // an outage as abrupt as a crash
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

StalledPeer::StalledPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 128) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, 50) > 0) {
                const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    held_.push_back(client);  // read nothing, answer nothing
                    ++accepted_;
                }
            }
        }
    });
}

StalledPeer::~StalledPeer() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    for (const int client : held_) {
        ::close(client);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace testing_support
