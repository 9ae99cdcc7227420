#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/Failure.h"
#include "defense/CounterStore.h"

// The farm store: several servers behind one balancer count each client as one, through Redis.
// Every decision is still taken in this server's own table; admitted requests go to Redis in
// batches from a thread beside the workers, a script there counts them with Redis's clock, and a
// lock the farm decides is published and written into every server's table. So a request never
// waits on the network, and a locked client costs no Redis call anywhere.
namespace defense {

/// Where the farm's Redis listens: `redis://HOST:PORT[/DB]`.
struct FarmAddress {
    std::string host;
    int port = 6379;
    int database = 0;

    std::string Text() const;
};

common::Result<FarmAddress> ParseFarmAddress(std::string_view text);

/// The password in the file at `path` (its first line), refused unless the file is a plain file
/// owned by root that nobody else may read or write: the password never sits where a web
/// application could read it.
common::Result<std::string> ReadFarmPassword(const std::string& path);

/// The farm's state as every process of the server adds to it (made in a shared block before the
/// server forks its workers, or in a process's own memory).
struct FarmCounters {
    std::atomic<std::uint32_t> down{0};            ///< 1 while Redis is out of reach
    std::atomic<std::int64_t> downSince{0};        ///< when it went (monotonic ms)
    std::atomic<std::uint64_t> failOpenMillis{0};  ///< time out of reach, periods that ended
    std::atomic<std::uint64_t> droppedCalls{0};    ///< requests and locks never sent to Redis
    std::atomic<std::uint64_t> sentCalls{0};       ///< requests and locks sent to Redis
    std::atomic<std::uint64_t> batches{0};         ///< script calls made
    std::atomic<std::uint64_t> batchMicros{0};     ///< the round trip of the latest batch
    std::atomic<std::uint64_t> farmLocks{0};       ///< locks of other servers written into this table
    std::atomic<std::uint64_t> nearCalls{0};       ///< requests of near clients decided with Redis
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

/// What the figures show of the farm.
struct FarmFigures {
    bool connected = false;
    std::uint64_t failOpenSeconds = 0;
    std::uint64_t droppedCalls = 0;
    std::uint64_t sentCalls = 0;
    std::uint64_t batchMicros = 0;
};

FarmFigures ReadFarmFigures(const FarmCounters& counters, Millis now);

/// Clients whose farm total is near their limit, marked by the replies to the batches: their
/// admitted requests are sent at once rather than at the end of the period. Fixed size, lock-free,
/// shared by every process of the server; a collision only sends someone's requests early.
struct FarmHints {
    static constexpr std::size_t kSlots = 4096;
    std::array<std::atomic<std::uint64_t>, kSlots> words{};

    /// Requests this server let in since Redis last answered about the client (per slot).
    std::array<std::atomic<std::uint32_t>, kSlots> unshared{};

    void Mark(const ClientAddress& client, Millis until);
    bool Near(const ClientAddress& client, Millis now) const;
    /// Counts one more request not yet shared; the count so far.
    std::uint32_t CountUnshared(const ClientAddress& client);
    /// Redis has answered about the client: what this server let in is known there.
    void Shared(const ClientAddress& client);

    /// Requests this server holds in its slow lanes (per slot): never more than a bound, whatever
    /// the replies about the client's other requests say.
    std::array<std::atomic<std::int32_t>, kSlots> held{};
    /// Takes a place in the slow lane if fewer than `most` are held; false: none left.
    bool Hold(const ClientAddress& client, std::int64_t most);
    /// `count` requests left the slow lane (sent, taken by a near decision, or dropped).
    void Release(const ClientAddress& client, std::uint32_t count);
};

/// What happened to the link to Redis, for the error log.
enum class FarmNote : std::uint8_t {
    Lost,  ///< out of reach: every server counts alone meanwhile
    Back,  ///< reached again: counts are shared again
};

struct FarmOptions {
    FarmAddress address;
    std::string password;              ///< empty: none (never logged)
    std::string prefix = "tesvo_cc:";  ///< of every key and of the channel of locks
    std::string serverId;              ///< this server's name in published locks (one per server)
    Millis batchPeriod = 2;            ///< how long admitted requests wait to be sent together
    /// How long the requests of a client far from its farm limit wait, to go with its others to
    /// the same page as one call: one not near its limit that this server let in at most a
    /// sixteenth of its budget of since Redis last answered about it. 0: never.
    Millis slowPeriod = 50;
    /// The longest a request of a client near its farm total waits for Redis to decide it (a
    /// send and a reply, each given this long; the first such request of a worker thread also
    /// connects within it). 0: never decided with Redis on the request's path.
    Millis nearTimeout = 2;
    Millis connectTimeout = 100;
    Millis callTimeout = 250;  ///< a batch's reply (beside the requests); longer is a failure
    int failuresBeforeBackOff = 3;
    Millis backOff = 500;  ///< the first pause after repeated failures, then doubled
    Millis maxBackOff = 4'000;
    std::size_t maxQueued = 100'000;  ///< requests waiting to be sent; more are dropped, counted
    /// The script counts with the times the server gives instead of Redis's clock: only for a
    /// store whose caller runs its own clock (the tests), never in a farm of real servers.
    bool serverClock = false;
    std::function<void(FarmNote, const std::string&)> notes;  ///< called on the thread that saw it
};

/// A CounterStore over this server's own store (the shared table) that shares its counts with
/// the other servers of the farm. The object is made once; Start runs its threads in the calling
/// process (each worker process of the web server starts its own, after the fork).
class FarmStore final : public CounterStore {
public:
    /// `local`, `counters` and `hints` must outlive this; the last two may be shared by processes.
    FarmStore(CounterStore& local, FarmOptions options, FarmCounters& counters, FarmHints& hints);
    ~FarmStore() override;
    FarmStore(const FarmStore&) = delete;
    FarmStore& operator=(const FarmStore&) = delete;

    /// Starts the sender and the listener of published locks in this process.
    void Start();
    /// Stops them (also done by the destructor in the process that started them).
    void Stop();
    /// Sends what is queued now and waits for the reply (at most `timeout`): tests and shutdown.
    bool Flush(Millis timeout);

    const FarmOptions& Options() const { return options_; }
    const FarmCounters& Counters() const { return counters_; }
    /// Whether this process hears the farm's published locks now.
    bool Listening() const { return listening_.load(); }

    AdmitResult Admit(const ClientAddress& client, std::uint64_t pageKey, Millis now,
                      const Limits& limits) override;
    Millis LockedUntil(const ClientAddress& client, Millis now) override;
    /// Ends the lock here at once and on every server of the farm soon after (in Redis, then by
    /// the published unlock).
    bool Unlock(const ClientAddress& client, Millis now) override;
    /// Locks here and, through Redis, on every server of the farm.
    bool LockUntil(const ClientAddress& client, Millis until, Millis now) override;
    void Finish(const ClientAddress& client) override;
    void FinishAt(const ClientAddress& client, const StorePlace& place) override;
    bool ClaimLogRecord(const ClientAddress& client, Millis now, Millis period) override;
    void CountRefusal() override;
    StoreFigures Figures(Millis now) const override;

    /// One admitted request, lock or unlock on its way to Redis.
    struct Call {
        char kind = 'A';  ///< A admitted, L lock, U unlock
        ClientAddress client;
        std::uint64_t page = 0;
        Millis at = 0;              ///< when it happened, on this server's clock
        std::int64_t interval = 0;  ///< the page's pace (A), in ticks
        std::int64_t reach = 0;
        Millis span = 0;          ///< A: the lockout; L: how long the lock still runs
        std::uint32_t count = 1;  ///< A: the requests it stands for
        bool slow = false;        ///< A: of a client far from its limit, merged over its period
    };

private:
    struct Link;
    Millis Now() const;
    /// Counts one admitted request of a near client in Redis now, on this thread's own link:
    /// the script's reply; nothing when it could not be sent (then it goes with the next batch),
    /// and a number of bookings left that no reply gives when it was sent but not answered in time.
    /// `before`: the client's requests still waiting in the slow lane, counted first.
    std::optional<long long> DecideNow(const Call& call, const Call* before);
    void Queue(const Call& call, bool urgent);
    void QueueSlow(const Call& call);
    /// Takes the client's requests to a page out of the slow lane, as one call; false if none.
    bool TakeSlow(const Call& like, Call& taken);
    /// A lock or unlock for the farm: queued for the sender, or sent at once where none runs.
    void Share(const Call& call);
    void RunSender();
    void RunListener();
    /// Sends `calls` as pipelined script calls and applies the replies; false on a failure.
    bool Send(Link& link, const std::vector<Call>& calls);
    bool Connect(Link& link, bool subscriber);
    void Failed(const std::string& reason);
    void Succeeded();
    void ApplyMessage(std::string_view message);

    CounterStore& local_;
    FarmOptions options_;
    FarmCounters& counters_;
    FarmHints& hints_;
    std::atomic<Millis> lastNow_{0};
    std::atomic<bool> listening_{false};
    const std::uint64_t serial_;  // tells this store's links on the worker threads from others'
    std::mutex shaMutex_;
    std::string sha_;  // the script's name once the sender has loaded it  // the caller's clock, when the
                       // script counts with it

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Call> queue_;
    std::vector<Call> slow_;  // requests of clients far from their limits
    bool urgent_ = false;
    bool flushAll_ = false;  // the slow lane goes with the next batch
    bool senderIdle_ = false;
    bool stop_ = false;
    std::uint64_t queuedSerial_ = 0;  // calls queued so far
    std::uint64_t doneSerial_ = 0;    // calls sent (or dropped) so far
    std::condition_variable done_;

    // Only the sender thread touches these.
    int failures_ = 0;
    Millis backOff_ = 0;
    Millis pausedUntil_ = 0;
    bool lostNoted_ = false;

    std::thread sender_;
    std::thread listener_;
    int owner_ = 0;  // the process that started the threads
};

}  // namespace defense
