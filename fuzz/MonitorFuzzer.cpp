// The monitor's readers of outside input: the connection listing, the kernel's process and socket
// tables and its socket-diagnostics replies, the web server's status page and the defense
// component's figures file.
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/LockedListText.h"
#include "formats/PublishedFigures.h"
#include "monitor/Pipe.h"
#include "netstat/SockDiag.h"
#include "netstat/TcpTable.h"
#include "platform/posix/ProcFiles.h"
#include "platform/posix/WebServerStatus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const monitor::TcpCounts counts = monitor::CountTcpWords(input);
    if (size == 0 ? counts.current != -1
                  : (counts.current < 0 || static_cast<std::size_t>(counts.current) * 3 > size ||
                     static_cast<std::size_t>(counts.idle) * 9 > size)) {
        std::abort();
    }

    std::string rows;
    tools::netstat::AppendRows(input, rows);
    // Every row the stand-in writes is counted once as a TCP row by the census.
    const monitor::TcpCounts listed = monitor::CountTcpWords(rows);
    if (!rows.empty() && static_cast<std::size_t>(listed.current) !=
                             static_cast<std::size_t>(std::count(rows.begin(), rows.end(), '\n'))) {
        std::abort();
    }

    // The same bytes as a piece of the kernel's socket-diagnostics reply (of request 0).
    std::string dumped;
    for (const int family : {AF_INET, AF_INET6}) {
        const tools::netstat::DumpPiece piece = tools::netstat::AppendDumpRows(data, size, 0, family, dumped);
        if (piece.status != tools::netstat::DumpPiece::More &&
            piece.status != tools::netstat::DumpPiece::Done && piece.error <= 0) {
            std::abort();  // a reply that ends the listing says why
        }
    }
    if (!dumped.empty() && static_cast<std::size_t>(monitor::CountTcpWords(dumped).current) !=
                               static_cast<std::size_t>(std::count(dumped.begin(), dumped.end(), '\n'))) {
        std::abort();
    }

    (void)platform::posix::ParseProcStat(input);
    (void)platform::posix::ParseProcessStat(input);
    (void)platform::posix::ParseWebServerStatus(input);
    if (const auto figures = formats::ParseFigures(input)) {
        // Every figure was a number of the file; none can be negative, and the figures read back.
        if (figures->serverPid < 0 || figures->bytesSent < 0 || figures->refusedRequests < 0 ||
            formats::ParseFigures(formats::FormatFigures(*figures))->bytesSent != figures->bytesSent) {
            std::abort();
        }
    }
    if (const auto list = formats::ParseLockedList(input)) {
        for (const formats::LockedEntry& entry : list->entries) {
            if (entry.address.empty() || entry.secondsLeft < 0 ||
                entry.page.find('\t') != std::string::npos) {
                std::abort();
            }
        }
    }
    return 0;
}
