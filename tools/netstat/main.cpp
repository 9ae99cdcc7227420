// netstat: the Windows connection lister's "-an -p TCP" listing, made from the kernel's TCP tables.
// Linux's own netstat writes "SYN_RECV" and "LISTEN"; the console counts the Windows names.
//
//   netstat -an -p TCP
//
// The sockets are asked of the kernel through its socket-diagnostics netlink interface, which
// costs less than reading and parsing /proc/net/tcp and tcp6; those tables are read when netlink
// is refused (a seccomp filter, a kernel without the diagnostics). TESVO_PROC_NET names a folder
// that holds "tcp" and "tcp6" to list instead, so that tests and benchmarks can list tables of
// their own.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "common/Environment.h"
#include "common/Text.h"
#include "netstat/SockDiag.h"
#include "netstat/TcpTable.h"

namespace {

// The table is read in pieces of kReadChunk; rows are written once kWriteChunk have gathered, so
// that a reader through a pipe (of 1 MiB, as the console makes it) wakes up rarely.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kWriteChunk = 1024 * 1024;

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool IsOption(const std::string& argument, const char* name) {
    return argument.size() >= 2 && (argument[0] == '-' || argument[0] == '/') &&
           strcasecmp(argument.c_str() + 1, name) == 0;
}

// Lists the tables "tcp" and "tcp6" of `folder` after the heading in `out`; the exit code.
int ListTables(const std::string& folder, std::string& out) {
    bool listed = false;
    for (const char* table : {"tcp", "tcp6"}) {
        const int fd = ::open((folder + "/" + table).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;  // a system without IPv6 has no tcp6
        }
        listed = true;
        // The table is read, turned into rows and written piece by piece, so that a reader of the
        // listing works on the first rows while the kernel still produces the last ones.
        std::string pending;
        char buffer[kReadChunk];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n > 0) {
                pending.append(buffer, static_cast<std::size_t>(n));
            }
            // Whole lines only, until the end of the table.
            const std::size_t lastBreak = pending.rfind('\n');
            const std::size_t complete =
                n <= 0 ? pending.size() : (lastBreak == std::string::npos ? 0 : lastBreak + 1);
            tools::netstat::AppendRows(std::string_view(pending).substr(0, complete), out);
            pending.erase(0, complete);
            if (out.size() >= kWriteChunk || n <= 0) {
                if (!WriteAll(STDOUT_FILENO, out)) {
                    ::close(fd);
                    return 1;
                }
                out.clear();
            }
            if (n <= 0) {
                break;
            }
        }
        ::close(fd);
    }
    if (!listed) {
        // The message names no table: its words would be counted as connections.
        std::cerr << "netstat: 无法读取连接表 (" << std::strerror(errno) << ")\n";
        return 1;
    }
    return WriteAll(STDOUT_FILENO, out) ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    bool numeric = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (IsOption(arguments[i], "an") || IsOption(arguments[i], "na") || IsOption(arguments[i], "n") ||
            IsOption(arguments[i], "a")) {
            numeric = true;
        } else if (IsOption(arguments[i], "p") && i + 1 < arguments.size() &&
                   strcasecmp(arguments[i + 1].c_str(), "tcp") == 0) {
            ++i;
        } else {
            std::cerr << "用法: netstat -an -p TCP\n";
            return 2;
        }
    }
    (void)numeric;  // names are never resolved: every address is listed in numbers

    std::string out =
        common::Utf8ToCp936("\r\n活动连接\r\n\r\n  协议  本地地址          外部地址        状态\r\n");
    if (const auto folder = common::EnvironmentValue("TESVO_PROC_NET")) {
        return ListTables(*folder, out);
    }
    const tools::netstat::NetlinkListing listing = tools::netstat::ListThroughNetlink(
        out, kWriteChunk, [](const std::string& rows) { return WriteAll(STDOUT_FILENO, rows); });
    switch (listing.status) {
        case tools::netstat::NetlinkListing::Listed:
            return WriteAll(STDOUT_FILENO, out) ? 0 : 1;
        case tools::netstat::NetlinkListing::Refused:
            return ListTables("/proc/net", out);
        case tools::netstat::NetlinkListing::Failed:
            break;
    }
    std::cerr << "netstat: 连接列表中断 (" << std::strerror(listing.error) << ")\n";
    return 1;
}
