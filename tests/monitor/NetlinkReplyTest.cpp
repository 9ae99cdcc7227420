// The netstat stand-in's reading of the kernel's socket-diagnostics replies, piece by piece: rows,
// the dump's end, errors, and messages cut short. The real kernel's dumps are listed by the
// StandInOnTheKernel tests.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "netstat/SockDiag.h"

namespace {

using tools::netstat::AppendDumpRows;
using tools::netstat::DumpPiece;

// Builds netlink reply buffers byte by byte and hands each one to AppendDumpRows, then checks the
// status, the error code and the text it appends. Message lays out one header plus payload, Int
// supplies the four-byte code read from error and end messages, and Socket wraps an inet_diag_msg
// for a given address pair and state. The single table-driven test runs every case against one
// output string that starts with a heading, so rows must be appended after it and never replace
// it.
constexpr std::uint32_t kSequence = 2;

// One netlink message; `padded` false leaves off the alignment bytes the last message may lack.
std::string Message(std::uint16_t type, const std::string& payload, std::uint32_t sequence = kSequence,
                    bool padded = true) {
    // nlmsg_len counts header plus payload but never the padding; for Message(NLMSG_ERROR, "\x01")
    // it is 16 + 1 = 17 while the bytes appended grow to 20.
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(payload.size()));
    header.nlmsg_type = type;
    header.nlmsg_flags = NLM_F_MULTI;
    header.nlmsg_seq = sequence;
    // The header is copied raw in host byte order, which is how the kernel writes netlink headers.
    std::string message(reinterpret_cast<const char*>(&header), sizeof header);
    message += payload;
    if (padded) {
        // With padded false the message ends exactly at nlmsg_len, so the parser has to accept a
        // final message that lacks alignment bytes.
        message.resize(NLMSG_ALIGN(message.size()), '\0');
    }
    return message;
}

// Used for the signed code that begins an NLMSG_ERROR or NLMSG_DONE payload: 0 means success, a
// negative errno means failure.
std::string Int(int value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// A socket as the kernel reports it, with `attributes` after it.
std::string Socket(int family, const char* local, std::uint16_t localPort, const char* remote,
                   std::uint16_t remotePort, std::uint8_t state, std::uint32_t sequence = kSequence,
                   const std::string& attributes = {}, bool padded = true) {
    // The struct is zeroed first, so an IPv4 address fills only the first four bytes of idiag_src
    // and idiag_dst and leaves the rest zero.
    inet_diag_msg socket{};
    socket.idiag_family = static_cast<std::uint8_t>(family);
    socket.idiag_state = state;
    // The check fails the calling test when the address text does not parse, rather than silently
    // sending zeroed addresses.
    EXPECT_EQ(::inet_pton(family, local, socket.id.idiag_src), 1);
    EXPECT_EQ(::inet_pton(family, remote, socket.id.idiag_dst), 1);
    // Ports go in network byte order, as in a real reply; the expected rows show them converted
    // back, such as 80 and 51000.
    socket.id.idiag_sport = htons(localPort);
    socket.id.idiag_dport = htons(remotePort);
    return Message(SOCK_DIAG_BY_FAMILY,
                   std::string(reinterpret_cast<const char*>(&socket), sizeof socket) + attributes, sequence,
                   padded);
}

// State 1 is the one the expected rows print as ESTABLISHED; passing a different sequence makes a
// row the parser must skip.
std::string Established(std::uint32_t sequence = kSequence) {
    return Socket(AF_INET, "127.0.0.1", 80, "10.0.0.2", 51000, 1, sequence);
}
const char* const kEstablishedRow = "  TCP    127.0.0.1:80           10.0.0.2:51000         ESTABLISHED\r\n";

// what names the case in SCOPED_TRACE output, piece holds the raw bytes, family is the family
// asked for, and rows holds the text expected after the heading.
struct PieceCase {
    const char* what;
    std::string piece;
    int family;
    DumpPiece::Status status;
    int error;
    std::string rows;
};

TEST(NetlinkReply, ReadsRowsEndsAndErrorsOfOnePiece) {
    // nla_len of 4 + 1 = 5 covers the header and a one-byte value; three zero bytes then pad the
    // attribute out to 8.
    nlattr shutdown{};  // the attribute every full socket carries, one byte and its padding
    shutdown.nla_len = NLA_HDRLEN + 1;
    shutdown.nla_type = INET_DIAG_SHUTDOWN;
    const std::string attribute =
        std::string(reinterpret_cast<const char*>(&shutdown), sizeof shutdown) + std::string("\x03\0\0\0", 4);
    // Cutting 8 bytes off the end leaves the second header claiming more bytes than the piece
    // holds.
    const std::string cutShort = Established() + Established();
    // A length of 8 is smaller than the 16-byte header, and 40 bytes is smaller than the 72-byte
    // inet_diag_msg, so both cases come out Malformed.
    const std::vector<PieceCase> cases = {
        {"sockets, the dump going on",
         Established() + Socket(AF_INET, "192.168.1.10", 8080, "203.0.113.255", 65535, 6), AF_INET,
         DumpPiece::More, 0,
         std::string(kEstablishedRow) +
             "  TCP    192.168.1.10:8080      203.0.113.255:65535    TIME_WAIT\r\n"},
        {"IPv6 and the end in one piece",
         Socket(AF_INET6, "::1", 443, "::ffff:192.0.2.9", 40001, 3) + Message(NLMSG_DONE, Int(0)), AF_INET6,
         DumpPiece::Done, 0, "  TCP    [::1]:443              [::ffff:192.0.2.9]:40001 SYN_RECEIVED\r\n"},
        {"nothing read after the end", Message(NLMSG_DONE, Int(0)) + Established(), AF_INET, DumpPiece::Done,
         0, ""},
        {"an error for the request", Message(NLMSG_ERROR, Int(-EPERM) + std::string(16, '\0')), AF_INET,
         DumpPiece::Refused, EPERM, ""},
        {"an end carrying an error", Established() + Message(NLMSG_DONE, Int(-EINTR)), AF_INET,
         DumpPiece::Refused, EINTR, kEstablishedRow},
        {"an acknowledgement is no end", Message(NLMSG_ERROR, Int(0) + std::string(16, '\0')) + Established(),
         AF_INET, DumpPiece::More, 0, kEstablishedRow},
        {"other requests, other kinds and other families passed over",
         Established(kSequence + 1) + Message(NLMSG_NOOP, "") + Socket(AF_INET6, "::1", 80, "::1", 50000, 1) +
             Established(),
         AF_INET, DumpPiece::More, 0, kEstablishedRow},
        {"states the Windows listing lacks",
         Socket(AF_INET, "127.0.0.1", 80, "0.0.0.0", 0, 0) +
             Socket(AF_INET, "127.0.0.1", 80, "0.0.0.0", 0, 13),
         AF_INET, DumpPiece::More, 0, ""},
        {"attributes after a socket, the last one unpadded",
         Socket(AF_INET, "127.0.0.1", 80, "10.0.0.2", 51000, 1, kSequence, attribute) +
             Socket(AF_INET, "127.0.0.1", 80, "10.0.0.2", 51000, 1, kSequence, "\x05", false),
         AF_INET, DumpPiece::More, 0, std::string(kEstablishedRow) + kEstablishedRow},
        {"a header cut short", Established() + std::string(10, '\0'), AF_INET, DumpPiece::Malformed, EBADMSG,
         kEstablishedRow},
        {"a message longer than the piece", cutShort.substr(0, cutShort.size() - 8), AF_INET,
         DumpPiece::Malformed, EBADMSG, kEstablishedRow},
        {"a length shorter than the header", Message(NLMSG_DONE, "").replace(0, 4, Int(8)), AF_INET,
         DumpPiece::Malformed, EBADMSG, ""},
        {"a socket shorter than its fields", Message(SOCK_DIAG_BY_FAMILY, std::string(40, '\0')), AF_INET,
         DumpPiece::Malformed, EBADMSG, ""},
        {"an error without its code", Message(NLMSG_ERROR, "\x01"), AF_INET, DumpPiece::Malformed, EBADMSG,
         ""},
    };
    for (const PieceCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = "heading\r\n";
        // Passing kSequence means a message numbered kSequence + 1 belongs to another request and
        // is skipped.
        const DumpPiece piece = AppendDumpRows(c.piece.data(), c.piece.size(), kSequence, c.family, out);
        EXPECT_EQ(piece.status, c.status);
        EXPECT_EQ(piece.error, c.error);
        EXPECT_EQ(out, "heading\r\n" + c.rows);
    }
}

}  // namespace
