// Opens N TCP connections over loopback and holds them (2 N sockets plus the listener) until its
// standard input closes. Prints "ready" once all are established. Holder number K takes its client
// addresses from 127.K.0.2 on, so that several holders never run short of ephemeral ports.
//   hold_connections N [K]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char* argv[]) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    const unsigned holder = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 0;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4096) != 0) {
        std::perror("listen");
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> sockets;
    sockets.reserve(static_cast<std::size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        // A fresh client address every 20,000 connections keeps the ephemeral ports from running short.
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr =
            htonl(INADDR_LOOPBACK + (holder << 16) + 1 + static_cast<unsigned>(i / 20000));
        if (client < 0 || ::bind(client, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
            ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::perror("connect");
            return 1;
        }
        const int server = ::accept(listener, nullptr, nullptr);
        if (server < 0) {
            std::perror("accept");
            return 1;
        }
        sockets.push_back(client);
        sockets.push_back(server);
    }
    std::printf("ready %d\n", count);
    std::fflush(stdout);
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
