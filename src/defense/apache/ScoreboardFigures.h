#pragma once

#include <cstdint>

#include "httpd.h"

// Connection figures of the whole server from the scoreboard, read in the parent.
namespace defense::apache {

struct ScoreboardSample {
    std::uint64_t currentConnections = 0;  ///< busy workers + connections held without a worker
    std::uint64_t maximumConnections = 0;  ///< highest currentConnections since the server (re)started
};

/// The running totals, kept in the process pool so they last across reloads (plain data only:
/// the module's code may be mapped elsewhere after a reload).
struct ScoreboardTotals {
    std::uint64_t maximumConnections;
    int serverLimit;
    int threadLimit;
};

/// The totals of this server, sized for the MPM's limits, the highest figure started afresh. Call
/// in the parent at each load (start and every restart).
ScoreboardTotals& KeepScoreboardTotals(server_rec* server);

/// Reads the scoreboard.
ScoreboardSample SampleScoreboard(ScoreboardTotals& totals);

}  // namespace defense::apache
