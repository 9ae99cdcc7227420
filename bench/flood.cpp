// A request flood from many client addresses at once, for the defense benchmarks.
//
// Every client has its own source address on loopback (attackers from 127.10.0.0 up, normal
// clients from 127.20.0.0 up; Linux routes all of 127.0.0.0/8 to the loopback device) and keeps
// its connections alive (HTTP/1.1). Attackers send their next request as soon as an answer
// arrives, on each of their connections; normal clients send one request every --normal-interval
// seconds. At the end it reports per class the requests sent, answered 2xx, refused (429, 403 or
// 302) and otherwise, and per attacker how many requests were served before its first refusal and
// how many of its later requests were refused.
//
//   flood --port 8080 [--path /index.php] [--attackers 200] [--normals 50] [--seconds 60]
//         [--attack-connections 2] [--normal-interval 1.0] [--allowed N] [--per-attacker FILE]
//         [--distinct N] [--distinct-connections 64] [--ports P1,P2,...] [--normal-addresses N]
//         [--cookies 1]
// --ports P1,P2,... spreads the clients over several servers (a farm behind a balancer): the
// connections of each client go to the servers in turn, so an attacker with as many connections as
// there are servers sends to all of them at once; each normal client keeps to one.
// --normal-addresses puts the normal clients behind N shared addresses (127.20.0.1 on, in turn);
// --cookies 1 makes them keep the pass cookie of a challenge (a 302 with Set-Cookie) and ask again
// at once with it, like a browser: such a 302 is counted as a challenge, not as a refusal.
// --distinct adds a sweep of N addresses (from 127.64.0.1 on), one request each on a connection of
// its own, --distinct-connections at a time; without attackers the run ends when the sweep is done.
//
// The last line is machine-readable: "RESULT key=value ...".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Text.h"

#ifndef IP_BIND_ADDRESS_NO_PORT
#define IP_BIND_ADDRESS_NO_PORT 24
#endif

namespace {

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string path = "/index.php";
    int attackers = 200;
    int normals = 50;
    int seconds = 60;
    int attackConnections = 2;
    long distinct = 0;  // addresses of a sweep, one request each
    int distinctConnections = 64;
    double normalInterval = 1.0;
    int normalAddresses = 0;  // 0: one address per normal client
    bool cookies = false;
    long allowed = -1;  // the count each attacker should be served before its first refusal
    std::string perAttackerFile;
    std::vector<int> ports;  // more than one server; empty: --port alone
};

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Client {
    bool attacker = false;
    in_addr source{};
    std::uint64_t sent = 0;
    std::uint64_t ok = 0;
    std::uint64_t refused = 0;
    std::uint64_t other = 0;
    std::uint64_t errors = 0;
    bool everRefused = false;
    double firstRefusalAt = 0;
    std::uint64_t servedBeforeRefusal = 0;  // 2xx answers to requests sent before the first refusal came
    std::uint64_t answersAfterRefusal = 0;
    std::uint64_t refusedAfterRefusal = 0;
    double nextSend = 0;  // normal clients: when the next request is due
    std::string cookie;   // the pass cookie kept ("name=value"), with --cookies
    std::uint64_t challenged = 0;
    std::vector<double> latencies;
};

// One keep-alive connection and the answer it is reading.
struct Connection {
    Client* client = nullptr;
    bool sweeping = false;  // one request from each new address, then the next address
    int fd = -1;
    bool connected = false;
    bool waiting = false;  // a request is out and its answer not complete
    double sentAt = 0;
    std::size_t server = 0;  // which of the servers it connects to
    std::string out;
    std::size_t outDone = 0;
    std::string in;
};

enum class Parse { Incomplete, Complete, Broken };

// Reads one HTTP/1.1 answer from the front of `in`: its status, whether the server closes the
// connection after it, and how many bytes it took.
Parse ParseAnswer(const std::string& in, int& status, bool& closes, std::size_t& used,
                  std::string& setCookie) {
    const std::size_t headEnd = in.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        return in.size() > 65536 ? Parse::Broken : Parse::Incomplete;
    }
    if (in.compare(0, 5, "HTTP/") != 0 || in.size() < 12) {
        return Parse::Broken;
    }
    status = std::atoi(in.c_str() + 9);
    closes = in.compare(0, 8, "HTTP/1.0") == 0;
    long length = -1;
    bool chunked = false;
    std::size_t line = in.find("\r\n") + 2;
    while (line < headEnd) {
        const std::size_t next = in.find("\r\n", line);
        std::string header = in.substr(line, next - line);
        std::transform(header.begin(), header.end(), header.begin(),
                       [](char c) { return common::LowerAscii(c); });
        if (header.rfind("content-length:", 0) == 0) {
            length = std::atol(header.c_str() + 15);
        } else if (header.rfind("transfer-encoding:", 0) == 0 &&
                   header.find("chunked") != std::string::npos) {
            chunked = true;
        } else if (header.rfind("set-cookie:", 0) == 0) {
            const std::string value = in.substr(line + 11, next - line - 11);
            setCookie = value.substr(value.find_first_not_of(' '));
            setCookie = setCookie.substr(0, setCookie.find(';'));
        } else if (header.rfind("connection:", 0) == 0) {
            closes = header.find("close") != std::string::npos;
        }
        line = next + 2;
    }
    std::size_t body = headEnd + 4;
    if (chunked) {
        while (true) {
            const std::size_t sizeEnd = in.find("\r\n", body);
            if (sizeEnd == std::string::npos) {
                return Parse::Incomplete;
            }
            const long size = std::strtol(in.c_str() + body, nullptr, 16);
            if (size < 0) {
                return Parse::Broken;
            }
            if (size == 0) {
                const std::size_t trailerEnd = in.find("\r\n\r\n", sizeEnd);
                if (trailerEnd == std::string::npos && in.compare(sizeEnd, 4, "\r\n\r\n") != 0) {
                    return in.size() >= sizeEnd + 4 ? Parse::Broken : Parse::Incomplete;
                }
                used = (trailerEnd == std::string::npos ? sizeEnd : trailerEnd) + 4;
                return Parse::Complete;
            }
            body = sizeEnd + 2 + static_cast<std::size_t>(size) + 2;
            if (body > in.size()) {
                return Parse::Incomplete;
            }
        }
    }
    if (length < 0) {
        // Without a length the answer ends when the server closes the connection.
        closes = true;
        used = in.size();
        return Parse::Incomplete;
    }
    if (in.size() < body + static_cast<std::size_t>(length)) {
        return Parse::Incomplete;
    }
    used = body + static_cast<std::size_t>(length);
    return Parse::Complete;
}

class Flood {
public:
    explicit Flood(const Options& options) : options_(options) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        request_ = "GET " + options.path + " HTTP/1.1\r\nHost: " + options.host +
                   "\r\nUser-Agent: Mozilla/5.0 (flood benchmark)\r\nAccept: */*\r\n\r\n";
        for (const int port : options.ports.empty() ? std::vector<int>{options.port} : options.ports) {
            sockaddr_in server{};
            ::inet_pton(AF_INET, options.host.c_str(), &server.sin_addr);
            server.sin_family = AF_INET;
            server.sin_port = htons(static_cast<std::uint16_t>(port));
            servers_.push_back(server);
        }
        clients_.resize(static_cast<std::size_t>(options.attackers + options.normals));
        const double start = Now();
        for (int i = 0; i < options.attackers + options.normals; ++i) {
            Client& client = clients_[static_cast<std::size_t>(i)];
            client.attacker = i < options.attackers;
            const int n = client.attacker ? i : i - options.attackers;
            const std::uint32_t base = client.attacker ? 0x7f0a0000 : 0x7f140000;
            const int place =
                !client.attacker && options.normalAddresses > 0 ? n % options.normalAddresses : n;
            client.source.s_addr = htonl(base + 1 + static_cast<std::uint32_t>(place));
            // Normal clients spread their first requests over one interval.
            client.nextSend = start + options.normalInterval * n / std::max(1, options.normals);
            const int connections = client.attacker ? options.attackConnections : 1;
            for (int c = 0; c < connections; ++c) {
                auto connection = std::make_unique<Connection>();
                connection->client = &client;
                connection->server = static_cast<std::size_t>(n + c) % servers_.size();
                connections_.push_back(std::move(connection));
            }
        }
        for (int c = 0; options.distinct > 0 && c < options.distinctConnections; ++c) {
            auto connection = std::make_unique<Connection>();
            connection->client = &sweep_;
            connection->sweeping = true;
            connections_.push_back(std::move(connection));
        }
    }

    void Run() {
        const double end = Now() + options_.seconds;
        for (auto& connection : connections_) {
            Open(*connection);
        }
        std::vector<epoll_event> events(1024);
        const double start = Now();
        while (Now() < end && !(options_.attackers == 0 && SweepDone())) {
            const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 5);
            for (int i = 0; i < ready; ++i) {
                auto* connection = static_cast<Connection*>(events[static_cast<std::size_t>(i)].data.ptr);
                OnEvent(*connection, events[static_cast<std::size_t>(i)].events);
            }
            const double now = Now();
            for (auto& connection : connections_) {
                Client& client = *connection->client;
                if (!client.attacker && connection->connected && !connection->waiting &&
                    now >= client.nextSend) {
                    client.nextSend += options_.normalInterval;
                    Send(*connection);
                } else if (connection->fd < 0) {
                    Open(*connection);
                }
            }
        }
        elapsed_ = std::max(Now() - start, 0.001);
    }

    bool SweepDone() const {
        if (options_.distinct == 0 || nextSweep_ < options_.distinct) {
            return false;
        }
        for (const auto& connection : connections_) {
            if (connection->sweeping && connection->fd >= 0) {
                return false;
            }
        }
        return true;
    }

    void Report() const {
        struct Totals {
            std::uint64_t clients = 0, sent = 0, ok = 0, refused = 0, other = 0, errors = 0;
        };
        Totals attackers, normals;
        std::uint64_t attackersNeverRefused = 0, attackersExact = 0, minServed = UINT64_MAX, maxServed = 0;
        std::uint64_t later = 0, laterRefused = 0, normalsRefused = 0, normalsChallenged = 0;
        std::vector<double> latencies;
        for (const Client& client : clients_) {
            Totals& totals = client.attacker ? attackers : normals;
            ++totals.clients;
            totals.sent += client.sent;
            totals.ok += client.ok;
            totals.refused += client.refused;
            totals.other += client.other;
            totals.errors += client.errors;
            if (client.attacker) {
                if (!client.everRefused) {
                    ++attackersNeverRefused;
                    continue;
                }
                minServed = std::min(minServed, client.servedBeforeRefusal);
                maxServed = std::max(maxServed, client.servedBeforeRefusal);
                attackersExact += options_.allowed >= 0 &&
                                  client.servedBeforeRefusal == static_cast<std::uint64_t>(options_.allowed);
                later += client.answersAfterRefusal;
                laterRefused += client.refusedAfterRefusal;
            } else {
                normalsRefused += client.everRefused;
                normalsChallenged += client.challenged;
                latencies.insert(latencies.end(), client.latencies.begin(), client.latencies.end());
            }
        }
        std::sort(latencies.begin(), latencies.end());
        const auto percentile = [&](double p) {
            return latencies.empty()
                       ? 0.0
                       : latencies[static_cast<std::size_t>(p * static_cast<double>(latencies.size() - 1))] *
                             1000;
        };
        if (minServed == UINT64_MAX) {
            minServed = 0;
        }
        std::printf("%-10s %7s %10s %10s %10s %8s %8s %10s\n", "class", "clients", "sent", "2xx", "refused",
                    "other", "errors", "2xx/s");
        Totals distinct{static_cast<std::uint64_t>(nextSweep_),
                        sweep_.sent,
                        sweep_.ok,
                        sweep_.refused,
                        sweep_.other,
                        sweep_.errors};
        for (const auto& [name, totals] : {std::pair{"attackers", attackers}, std::pair{"normals", normals},
                                           std::pair{"distinct", distinct}}) {
            if (totals.clients == 0 && std::string_view(name) == "distinct") {
                continue;
            }
            std::printf(
                "%-10s %7llu %10llu %10llu %10llu %8llu %8llu %10.1f\n", name,
                static_cast<unsigned long long>(totals.clients), static_cast<unsigned long long>(totals.sent),
                static_cast<unsigned long long>(totals.ok), static_cast<unsigned long long>(totals.refused),
                static_cast<unsigned long long>(totals.other), static_cast<unsigned long long>(totals.errors),
                static_cast<double>(totals.ok) / elapsed_);
        }
        const double laterShare =
            later == 0 ? 0.0 : 100.0 * static_cast<double>(laterRefused) / static_cast<double>(later);
        std::printf("attackers served before their first refusal: min %llu, max %llu",
                    static_cast<unsigned long long>(minServed), static_cast<unsigned long long>(maxServed));
        if (options_.allowed >= 0) {
            std::printf(", exactly %ld: %llu of %llu", options_.allowed,
                        static_cast<unsigned long long>(attackersExact),
                        static_cast<unsigned long long>(attackers.clients));
        }
        std::printf("; never refused: %llu\n", static_cast<unsigned long long>(attackersNeverRefused));
        std::printf("attackers' answers after their first refusal: %llu, refused %.2f %%\n",
                    static_cast<unsigned long long>(later), laterShare);
        std::printf(
            "connection failures: %llu connecting, %llu closed by the server before the answer, %llu "
            "unreadable\n",
            static_cast<unsigned long long>(connectFailures_),
            static_cast<unsigned long long>(closedMidAnswer_), static_cast<unsigned long long>(unreadable_));
        std::printf("normal clients ever refused: %llu of %llu; latency p50 %.1f ms, p99 %.1f ms\n",
                    static_cast<unsigned long long>(normalsRefused),
                    static_cast<unsigned long long>(normals.clients), percentile(0.5), percentile(0.99));
        std::printf(
            "RESULT attackers=%llu attack_sent=%llu attack_2xx=%llu attack_refused=%llu attack_errors=%llu "
            "served_min=%llu served_max=%llu served_exact=%llu never_refused=%llu later=%llu "
            "later_refused_pct=%.3f "
            "normals=%llu normal_sent=%llu normal_2xx=%llu normal_refused=%llu normal_errors=%llu "
            "normals_ever_refused=%llu normal_2xx_per_s=%.2f normal_p50_ms=%.1f normal_p99_ms=%.1f "
            "distinct=%llu "
            "distinct_2xx=%llu "
            "distinct_refused=%llu distinct_errors=%llu distinct_per_s=%.1f normal_challenged=%llu\n",
            static_cast<unsigned long long>(attackers.clients),
            static_cast<unsigned long long>(attackers.sent), static_cast<unsigned long long>(attackers.ok),
            static_cast<unsigned long long>(attackers.refused),
            static_cast<unsigned long long>(attackers.errors), static_cast<unsigned long long>(minServed),
            static_cast<unsigned long long>(maxServed), static_cast<unsigned long long>(attackersExact),
            static_cast<unsigned long long>(attackersNeverRefused), static_cast<unsigned long long>(later),
            laterShare, static_cast<unsigned long long>(normals.clients),
            static_cast<unsigned long long>(normals.sent), static_cast<unsigned long long>(normals.ok),
            static_cast<unsigned long long>(normals.refused), static_cast<unsigned long long>(normals.errors),
            static_cast<unsigned long long>(normalsRefused), static_cast<double>(normals.ok) / elapsed_,
            percentile(0.5), percentile(0.99), static_cast<unsigned long long>(distinct.clients),
            static_cast<unsigned long long>(distinct.ok), static_cast<unsigned long long>(distinct.refused),
            static_cast<unsigned long long>(distinct.errors),
            static_cast<double>(distinct.clients) / elapsed_,
            static_cast<unsigned long long>(normalsChallenged));
        if (!options_.perAttackerFile.empty()) {
            if (FILE* file = std::fopen(options_.perAttackerFile.c_str(), "w")) {
                std::fprintf(file,
                             "address,sent,2xx,refused,served_before_first_refusal,later,later_refused\n");
                for (const Client& client : clients_) {
                    if (client.attacker) {
                        char address[INET_ADDRSTRLEN];
                        ::inet_ntop(AF_INET, &client.source, address, sizeof address);
                        std::fprintf(
                            file, "%s,%llu,%llu,%llu,%lld,%llu,%llu\n", address,
                            static_cast<unsigned long long>(client.sent),
                            static_cast<unsigned long long>(client.ok),
                            static_cast<unsigned long long>(client.refused),
                            client.everRefused ? static_cast<long long>(client.servedBeforeRefusal) : -1LL,
                            static_cast<unsigned long long>(client.answersAfterRefusal),
                            static_cast<unsigned long long>(client.refusedAfterRefusal));
                    }
                }
                std::fclose(file);
            }
        }
    }

private:
    void Open(Connection& connection) {
        connection.in.clear();
        connection.out.clear();
        connection.outDone = 0;
        connection.waiting = false;
        connection.connected = false;
        in_addr address = connection.client->source;
        if (connection.sweeping) {
            if (nextSweep_ >= options_.distinct) {
                return;
            }
            // From 127.64.0.1 on: up to four million addresses of their own.
            address.s_addr = htonl(0x7f400001 + static_cast<std::uint32_t>(nextSweep_++));
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            Fail(connection, connectFailures_);
            return;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr = address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
            (::connect(fd, reinterpret_cast<const sockaddr*>(&servers_[connection.server]),
                       sizeof(sockaddr_in)) != 0 &&
             errno != EINPROGRESS)) {
            Fail(connection, connectFailures_);
            ::close(fd);
            return;
        }
        connection.fd = fd;
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
        event.data.ptr = &connection;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }

    void Fail(Connection& connection, std::uint64_t& cause) {
        ++connection.client->errors;
        ++cause;
    }

    // Closes the connection; `cause` counts why, when it failed.
    void Close(Connection& connection, std::uint64_t* cause = nullptr) {
        if (cause != nullptr) {
            Fail(connection, *cause);
        }
        if (connection.fd >= 0) {
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, connection.fd, nullptr);
            ::close(connection.fd);
        }
        connection.fd = -1;
        connection.connected = false;
        connection.waiting = false;
    }

    void Send(Connection& connection) {
        connection.out = request_;
        if (!connection.client->cookie.empty()) {
            connection.out.insert(connection.out.size() - 2, "Cookie: " + connection.client->cookie + "\r\n");
        }
        connection.outDone = 0;
        connection.waiting = true;
        connection.sentAt = Now();
        ++connection.client->sent;
        Flush(connection);
    }

    void Flush(Connection& connection) {
        while (connection.outDone < connection.out.size()) {
            const ssize_t n = ::send(connection.fd, connection.out.data() + connection.outDone,
                                     connection.out.size() - connection.outDone, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN) {
                    Close(connection, &closedMidAnswer_);
                }
                return;
            }
            connection.outDone += static_cast<std::size_t>(n);
        }
    }

    void OnEvent(Connection& connection, std::uint32_t events) {
        if (connection.fd < 0) {
            return;
        }
        if (!connection.connected && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                Close(connection, &connectFailures_);
                return;
            }
            connection.connected = true;
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.ptr = &connection;
            ::epoll_ctl(epoll_, EPOLL_CTL_MOD, connection.fd, &event);
            if (connection.client->attacker || connection.sweeping) {
                Send(connection);
            }
        }
        if (connection.fd >= 0 && connection.outDone < connection.out.size()) {
            Flush(connection);
        }
        if (connection.fd >= 0 && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
            Read(connection);
        }
    }

    void Read(Connection& connection) {
        char buffer[16384];
        bool closedByServer = false;
        while (true) {
            const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                connection.in.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                closedByServer = true;
            }
            break;
        }
        while (connection.waiting && !connection.in.empty()) {
            int status = 0;
            bool closes = false;
            std::size_t used = 0;
            std::string setCookie;
            const Parse parse = ParseAnswer(connection.in, status, closes, used, setCookie);
            if (parse == Parse::Broken) {
                Close(connection, &unreadable_);
                return;
            }
            if (parse == Parse::Incomplete && !(closedByServer && closes && used > 0)) {
                break;
            }
            connection.in.erase(0, used);
            // A browser keeps the pass of a challenge and asks again at once.
            const bool challenged =
                options_.cookies && !connection.client->attacker && status == 302 && !setCookie.empty();
            if (challenged) {
                connection.client->cookie = setCookie;
                ++connection.client->challenged;
                connection.waiting = false;
            } else {
                Count(connection, status);
            }
            if (closes || connection.sweeping) {
                Close(connection);
                return;
            }
            if (connection.client->attacker || challenged) {
                Send(connection);
            }
        }
        if (closedByServer) {
            Close(connection, connection.waiting ? &closedMidAnswer_ : nullptr);
        }
    }

    void Count(Connection& connection, int status) {
        Client& client = *connection.client;
        connection.waiting = false;
        const bool refused = status == 429 || status == 403 || status == 302;
        // An answer on another connection may overtake the refusal: what counts is whether the
        // request left before the client saw its first refusal.
        const bool sentBeforeRefusal = !client.everRefused || connection.sentAt < client.firstRefusalAt;
        if (!sentBeforeRefusal) {
            ++client.answersAfterRefusal;
            client.refusedAfterRefusal += refused;
        }
        if (status >= 200 && status < 300) {
            ++client.ok;
            if (sentBeforeRefusal) {
                ++client.servedBeforeRefusal;
            }
            if (!client.attacker) {
                client.latencies.push_back(Now() - connection.sentAt);
            }
        } else if (refused) {
            ++client.refused;
            if (!client.everRefused) {
                client.everRefused = true;
                client.firstRefusalAt = Now();
            }
        } else {
            ++client.other;
        }
    }

    // Why connections failed, over all clients.
    std::uint64_t connectFailures_ = 0;
    std::uint64_t closedMidAnswer_ = 0;
    std::uint64_t unreadable_ = 0;

    Client sweep_;
    long nextSweep_ = 0;

    Options options_;
    int epoll_ = -1;
    std::vector<sockaddr_in> servers_;
    std::string request_;
    std::vector<Client> clients_;
    std::vector<std::unique_ptr<Connection>> connections_;
    double elapsed_ = 1;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--host") {
            options.host = value;
        } else if (name == "--port") {
            options.port = std::atoi(value);
        } else if (name == "--path") {
            options.path = value;
        } else if (name == "--attackers") {
            options.attackers = std::atoi(value);
        } else if (name == "--normals") {
            options.normals = std::atoi(value);
        } else if (name == "--seconds") {
            options.seconds = std::atoi(value);
        } else if (name == "--attack-connections") {
            options.attackConnections = std::atoi(value);
        } else if (name == "--normal-interval") {
            options.normalInterval = std::atof(value);
        } else if (name == "--allowed") {
            options.allowed = std::atol(value);
        } else if (name == "--distinct") {
            options.distinct = std::atol(value);
        } else if (name == "--distinct-connections") {
            options.distinctConnections = std::atoi(value);
        } else if (name == "--ports") {
            std::string list = value;
            for (std::size_t at = 0; at <= list.size();) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                const int port = std::atoi(list.substr(at, comma - at).c_str());
                if (port <= 0 || port >= 65536) {
                    return false;
                }
                options.ports.push_back(port);
                at = comma + 1;
            }
            if (!options.ports.empty()) {
                options.port = options.ports.front();
            }
        } else if (name == "--normal-addresses") {
            options.normalAddresses = std::atoi(value);
        } else if (name == "--cookies") {
            options.cookies = std::atoi(value) != 0;
        } else if (name == "--per-attacker") {
            options.perAttackerFile = value;
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && options.port > 0 && options.port < 65536 && options.attackers >= 0 &&
           options.attackers < 65000 && options.normals >= 0 && options.normals < 65000 &&
           options.seconds > 0 && options.attackConnections > 0 && options.distinct >= 0 &&
           options.distinct <= 4'000'000 && options.distinctConnections > 0 && options.normalInterval > 0 &&
           options.path.rfind('/', 0) == 0 && options.path.find_first_of("\r\n ") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: flood --port PORT [--host 127.0.0.1] [--path /index.php] [--attackers 200] "
                     "[--normals 50] [--seconds 60] [--attack-connections 2] [--normal-interval 1.0] "
                     "[--allowed N] [--per-attacker FILE] [--distinct N] [--distinct-connections 64] "
                     "[--ports P1,P2,...] [--normal-addresses N] [--cookies 1]\n");
        return 2;
    }
    // One descriptor per connection, and some for reconnecting.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    Flood flood(options);
    flood.Run();
    flood.Report();
    return 0;
}
