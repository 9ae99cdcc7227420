#include "defense/apache/FiguresPublisher.h"

#include <time.h>
#include <unistd.h>

#include <pthread.h>

#include <chrono>
#include <ctime>
#include <mutex>

#include "defense/CounterStore.h"
#include "defense/FarmStore.h"
#include "defense/apache/ModuleCounters.h"
#include "defense/apache/ModuleTexts.h"
#include "defense/apache/ScoreboardFigures.h"
#include "defense/host/Farm.h"
#include "defense/host/FiguresFile.h"
#include "formats/PublishedFigures.h"
#include "http_log.h"

APLOG_USE_MODULE(tesvo_cc);

namespace defense::apache {

using host::PublishFiguresFile;

namespace {

// Held while the thread works, and by the parent across each fork of a worker process: a child
// must not begin life with a lock the thread held at that instant (an allocator that is not
// fork-safe, say, as a sanitizer's is), or it hangs before it serves a request.
std::mutex& ForkGate() {
    static std::mutex gate;
    return gate;
}

void CloseGate() {
    ForkGate().lock();
}

void OpenGate() {
    ForkGate().unlock();
}

}  // namespace

FiguresPublisher::FiguresPublisher(server_rec* server, std::string path, const CounterStore& store,
                                   const host::ServerCounters& counters,
                                   std::span<const host::RequestCountSlot> requests, ScoreboardTotals& totals)
    : server_(server),
      path_(std::move(path)),
      store_(store),
      counters_(counters),
      requests_(requests),
      totals_(totals) {}

FiguresPublisher::~FiguresPublisher() {
    if (thread_ == nullptr || ::getpid() != owner_) {
        return;  // in a child the object is a copy of the parent's memory: nothing runs there
    }
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_->join();
    delete thread_;
}

void FiguresPublisher::Start() {
    if (thread_ != nullptr) {
        return;
    }
    owner_ = ::getpid();
    // Unregistered by the C library when the module is unloaded at a restart.
    static std::once_flag registered;
    std::call_once(registered, [] { ::pthread_atfork(CloseGate, OpenGate, OpenGate); });
    thread_ = new std::thread([this] { Run(); });
}

void FiguresPublisher::Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        lock.unlock();
        {
            const std::lock_guard gate(ForkGate());
            PublishOnce();
        }
        lock.lock();
        wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; });
    }
}

void FiguresPublisher::PublishOnce() {
    const Millis now = MonotonicMillis();
    const ScoreboardSample sample = SampleScoreboard(totals_);
    const StoreFigures store = store_.Figures(now);

    formats::Figures figures;
    figures.serverPid = static_cast<std::int64_t>(owner_);
    figures.updatedAt = static_cast<std::int64_t>(std::time(nullptr));
    const auto figure = [](std::uint64_t count) { return static_cast<std::int64_t>(count); };
    figures.currentConnections = figure(sample.currentConnections);
    figures.maximumConnections = figure(sample.maximumConnections);
    figures.bytesSent = figure(host::BytesSent(requests_));
    figures.lockedAddresses = figure(store.lockedAddresses);
    figures.refusedRequests = figure(store.refusedRequests);
    figures.droppedRecords = figure(counters_.droppedRecords.load(std::memory_order_relaxed));
    if (farm_ != nullptr) {
        figures.farm = host::FarmFiguresOf(*farm_, now);
    }
    const common::Status written = PublishFiguresFile(path_, formats::FormatFigures(figures));
    if (!written.ok() && !failureLogged_) {
        ap_log_error(APLOG_MARK, APLOG_WARNING, 0, server_, texts::kFiguresFailed,
                     written.failure().description.c_str());
    }
    failureLogged_ = !written.ok();
    if (task_) {
        task_(figures.serverPid, store.lockedAddresses);
    }
}

}  // namespace defense::apache
