#pragma once

#include <cstdint>

#include "httpd.h"

// Connection and traffic figures of the whole server from the scoreboard, read in the parent.
namespace defense::apache {

struct ScoreboardSample {
    std::uint64_t currentConnections = 0;  ///< busy workers + connections held without a worker
    std::uint64_t maximumConnections = 0;  ///< highest currentConnections since the server started
    std::uint64_t bytesSent = 0;           ///< since the server started
};

/// The running totals, kept in the process pool so they last across reloads (plain data only:
/// the module's code may be mapped elsewhere after a reload).
struct ScoreboardTotals {
    std::uint64_t maximumConnections;
    std::uint64_t bytesSent;
    int serverLimit;
    int threadLimit;
    apr_off_t* lastSlotBytes;  ///< serverLimit * threadLimit counters last seen
};

/// The totals of this server, sized for the MPM's limits. Call in the parent at each load.
ScoreboardTotals& KeepScoreboardTotals(server_rec* server);

/// Reads the scoreboard. A worker slot whose byte counter went down was taken by a new process;
/// its new count adds to the total from zero.
ScoreboardSample SampleScoreboard(ScoreboardTotals& totals);

}  // namespace defense::apache
