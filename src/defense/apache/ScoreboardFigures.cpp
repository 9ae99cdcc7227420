#include "defense/apache/ScoreboardFigures.h"

#include <algorithm>

#include "ap_mpm.h"
#include "apr_pools.h"
#include "scoreboard.h"

namespace defense::apache {
namespace {

constexpr const char* kUserDataKey = "tesvo_cc.figures";

bool Busy(int status) {
    return status != SERVER_DEAD && status != SERVER_STARTING && status != SERVER_READY &&
           status != SERVER_IDLE_KILL;
}

}  // namespace

ScoreboardTotals& KeepScoreboardTotals(server_rec* server) {
    apr_pool_t* processPool = server->process->pool;
    void* data = nullptr;
    apr_pool_userdata_get(&data, kUserDataKey, processPool);
    auto* totals = static_cast<ScoreboardTotals*>(data);
    if (totals == nullptr) {
        totals = static_cast<ScoreboardTotals*>(apr_pcalloc(processPool, sizeof(ScoreboardTotals)));
        apr_pool_userdata_set(totals, kUserDataKey, apr_pool_cleanup_null, processPool);
    }
    int serverLimit = 0;
    int threadLimit = 0;
    ap_mpm_query(AP_MPMQ_HARD_LIMIT_DAEMONS, &serverLimit);
    ap_mpm_query(AP_MPMQ_HARD_LIMIT_THREADS, &threadLimit);
    totals->serverLimit = std::max(serverLimit, 1);
    totals->threadLimit = std::max(threadLimit, 1);
    // The highest figure counts from this (re)start, graceful or not, as Apache's status page's
    // does (its RestartTime), so the monitor's maximum means the same whichever source it reads.
    totals->maximumConnections = 0;
    return *totals;
}

ScoreboardSample SampleScoreboard(ScoreboardTotals& totals) {
    ScoreboardSample sample;
    sample.maximumConnections = totals.maximumConnections;
    const global_score* global = ap_get_scoreboard_global();
    const int serverLimit = std::min(global->server_limit, totals.serverLimit);
    const int threadLimit = std::min(global->thread_limit, totals.threadLimit);

    std::uint64_t current = 0;
    std::uint64_t asyncTotal = 0;  // every connection an event MPM process holds, with a worker or not
    for (int child = 0; child < serverLimit; ++child) {
        const process_score* process = ap_get_scoreboard_process(child);
        // A process of the generation before a graceful reload is leaving: its threads read as
        // busy until it has gone, whether they serve anything or not. The status page leaves such
        // processes out too.
        if (process->quiescing) {
            continue;
        }
        if (process->pid != 0) {
            // The event MPM keeps these connections in its poller, without a worker.
            current += process->keep_alive + process->write_completion + process->lingering_close +
                       process->suspended + process->wait_io;
            asyncTotal += process->connections;
        }
        for (int thread = 0; thread < threadLimit; ++thread) {
            const worker_score* worker = &ap_scoreboard_image->servers[child][thread];
            if (Busy(worker->status)) {
                ++current;
            }
        }
    }
    // The two are sampled at different moments; the larger is nearer the connections open now.
    current = std::max(current, asyncTotal);
    totals.maximumConnections = std::max(totals.maximumConnections, current);
    sample.currentConnections = current;
    sample.maximumConnections = totals.maximumConnections;
    return sample;
}

}  // namespace defense::apache
