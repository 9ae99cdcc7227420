#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/Yield.h"
#include "platform/CommandRunner.h"

namespace platform {
class Dialogs;
}

namespace monitor {

/// The TCP connection counts of the last census.
struct TcpCounts {
    std::int32_t current = 0;   ///< every "tcp" in the listing: one per listed TCP socket
    std::int32_t idle = 0;      ///< every "time_wait"
    std::int32_t halfOpen = 0;  ///< every "syn_received"
    bool operator==(const TcpCounts&) const = default;
};

/// Counts the three words in a connection listing of code page 936 bytes, letter case ignored,
/// each from left to right without overlap. The trail byte of a double-byte character is never
/// taken for a letter. An empty listing gives -1 for all three.
TcpCounts CountTcpWords(std::string_view listing);

/// CountTcpWords on a listing it may overwrite: no copy is made.
TcpCounts CountTcpWordsInPlace(std::string& listing);

/// Runs console commands through a pipe and takes the TCP connection census.
class Pipe {
public:
    Pipe(platform::CommandRunner& runner, platform::Dialogs& dialogs, common::Yield yield);

    /// The combined standard output and standard error of `command` as UTF-8; empty when the
    /// command is empty or could not be run (which is reported in a box, see below).
    std::string GetCmdData(const std::string& command);

    /// Runs `command` and counts its listing. False only for an empty command, which leaves the
    /// counts as they were; a command that could not be run gives -1 for all three counts.
    bool CountTcpConnections(const std::string& command);

    const TcpCounts& Counts() const { return counts_; }
    std::int32_t TcpCurrent() const { return counts_.current; }
    std::int32_t TcpIdle() const { return counts_.idle; }
    std::int32_t TcpHalfOpen() const { return counts_.halfOpen; }

private:
    // Runs the command into `output` (emptied when it could not be run). A failure is shown once
    // while it lasts: again only after a run has worked in between, or when the failure changes.
    void Capture(const std::string& command, std::string& output);
    void ReportFailure(const platform::CommandResult& result);

    platform::CommandRunner& runner_;
    platform::Dialogs& dialogs_;
    common::Yield yield_;
    TcpCounts counts_;
    std::string listing_;  // kept between censuses, so that each one reuses the memory
    std::optional<platform::CommandStatus> shownFailure_;
};

}  // namespace monitor
