#include "netstat/SockDiag.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "netstat/TcpTable.h"

namespace tools::netstat {
namespace {

// Every state /proc/net/tcp lists, ESTABLISHED (1) to NEW_SYN_RECV (12). Higher bits ask for
// sockets that are only bound, which the tables never held.
constexpr std::uint32_t kAllTableStates = ((1u << 13) - 1) & ~1u;

// A receive never takes less: the kernel fills a dump piece up to about 32 KiB. A bigger piece is
// seen before it is taken (MSG_PEEK) and the buffer grows to it.
constexpr std::size_t kReceiveBuffer = 64 * 1024;

// Closes the netlink socket on every way out.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool SendDumpRequest(int fd, int family, std::uint32_t sequence) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = kAllTableStates;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        const ssize_t n = ::sendto(fd, &message, sizeof message, 0,
                                   reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
        if (n == static_cast<ssize_t>(sizeof message)) {
            return true;
        }
        if (n >= 0) {
            errno = EMSGSIZE;  // a datagram is sent whole or not at all
            return false;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// Receives the next piece of the reply whole into `buffer`: its length, or -1 with errno set.
ssize_t ReceivePiece(int fd, std::vector<char>& buffer) {
    for (;;) {
        // Nothing is copied: MSG_TRUNC gives the piece's whole length all the same.
        const ssize_t waiting = ::recv(fd, buffer.data(), 0, MSG_PEEK | MSG_TRUNC);
        if (waiting < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (static_cast<std::size_t>(waiting) > buffer.size()) {
            buffer.resize(static_cast<std::size_t>(waiting));
        }
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) {
            continue;  // the piece is still there: peeked again
        }
        return n;
    }
}

}  // namespace

DumpPiece AppendDumpRows(const void* data, std::size_t length, std::uint32_t sequence, int family,
                         std::string& out) {
    const char* at = static_cast<const char*>(data);
    std::size_t left = length;
    while (left > 0) {
        nlmsghdr header;
        if (left < sizeof header) {
            return {DumpPiece::Malformed, EBADMSG};
        }
        std::memcpy(&header, at, sizeof header);
        if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > left) {
            return {DumpPiece::Malformed, EBADMSG};
        }
        const char* payload = at + NLMSG_HDRLEN;
        const std::size_t payloadLength = header.nlmsg_len - NLMSG_HDRLEN;
        if (header.nlmsg_seq == sequence) {
            if (header.nlmsg_type == NLMSG_DONE) {
                // The end may carry the error that cut the dump short.
                int error = 0;
                if (payloadLength >= sizeof error) {
                    std::memcpy(&error, payload, sizeof error);
                }
                return error < 0 ? DumpPiece{DumpPiece::Refused, -error} : DumpPiece{DumpPiece::Done, 0};
            }
            if (header.nlmsg_type == NLMSG_ERROR) {
                int error = 0;
                if (payloadLength < sizeof error) {
                    return {DumpPiece::Malformed, EBADMSG};
                }
                std::memcpy(&error, payload, sizeof error);
                if (error != 0) {
                    return {DumpPiece::Refused, error < 0 ? -error : error};
                }
                // 0 is an acknowledgement, not an end: the dump's own end still follows.
            } else if (header.nlmsg_type == NLMSG_OVERRUN) {
                return {DumpPiece::Refused, ENOBUFS};
            } else if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
                inet_diag_msg socket;
                if (payloadLength < sizeof socket) {
                    return {DumpPiece::Malformed, EBADMSG};
                }
                std::memcpy(&socket, payload, sizeof socket);
                if (socket.idiag_family == family) {
                    AppendRow(family, reinterpret_cast<const unsigned char*>(socket.id.idiag_src),
                              ntohs(socket.id.idiag_sport),
                              reinterpret_cast<const unsigned char*>(socket.id.idiag_dst),
                              ntohs(socket.id.idiag_dport), socket.idiag_state, out);
                }
            }
        }
        // The last message of a piece may come without its padding.
        const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step >= left) {
            break;
        }
        at += step;
        left -= step;
    }
    return {DumpPiece::More, 0};
}

NetlinkListing ListThroughNetlink(std::string& out, std::size_t writeChunk,
                                  const std::function<bool(const std::string&)>& write) {
    const std::size_t given = out.size();
    bool written = false;
    // Before anything was written the caller can still list another way.
    const auto broke = [&](int error) {
        if (written) {
            return NetlinkListing{NetlinkListing::Failed, error};
        }
        out.resize(given);
        return NetlinkListing{NetlinkListing::Refused, error};
    };

    const Socket socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (socket.get() < 0) {
        return broke(errno);
    }
    std::vector<char> buffer(kReceiveBuffer);
    std::uint32_t sequence = 0;
    for (const int family : {AF_INET, AF_INET6}) {
        ++sequence;
        if (!SendDumpRequest(socket.get(), family, sequence)) {
            return broke(errno);
        }
        for (bool done = false; !done;) {
            const ssize_t n = ReceivePiece(socket.get(), buffer);
            if (n <= 0) {
                return broke(n < 0 ? errno : EPROTO);
            }
            const DumpPiece piece =
                AppendDumpRows(buffer.data(), static_cast<std::size_t>(n), sequence, family, out);
            if (piece.status == DumpPiece::Refused || piece.status == DumpPiece::Malformed) {
                return broke(piece.error);
            }
            done = piece.status == DumpPiece::Done;
            if (out.size() >= writeChunk) {
                if (!write(out)) {
                    return {NetlinkListing::Failed, errno};
                }
                written = true;
                out.clear();
            }
        }
    }
    return {NetlinkListing::Listed, 0};
}

}  // namespace tools::netstat
