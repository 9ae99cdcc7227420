// The shared counting table per request: ns per Admit (with its Finish) from one and two threads,
// for one hot address and for a flood of 1,000,000 distinct addresses, against a plain map under a
// mutex as the reference; and the table's bytes per tracked address. The same through the ledger of
// requests in progress (a worker process's region of Apache's default size) shows its cost.
//   build-bench/bench/shared_table_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "defense/AddressList.h"
#include "defense/InFlightLedger.h"
#include "defense/SharedTable.h"

namespace {

using defense::Admission;
using defense::ClientAddress;
using defense::InFlightLedger;
using defense::LedgeredStore;
using defense::Limits;
using defense::Millis;
using defense::SharedTable;

constexpr std::size_t kFlood = 1'000'000;
constexpr Millis kStart = 1'000'000;
// Nobody reaches a limit, so every request takes the whole counting path.
const Limits kLimits{1'000, 10'000, 1'000, 60'000};

ClientAddress Address(std::uint32_t n) {
    return defense::MappedV4({static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                              static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
}

const std::vector<ClientAddress>& FloodAddresses() {
    static const std::vector<ClientAddress> addresses = [] {
        std::vector<ClientAddress> all(kFlood);
        for (std::uint32_t n = 0; n < kFlood; ++n) {
            all[n] = Address(0x0a000000 + n);
        }
        return all;
    }();
    return addresses;
}

// The n-th request's client: a flood arrives in no particular order, so neither store gets to walk
// its memory in the order it filled it.
std::size_t Scatter(std::size_t n) {
    std::uint64_t x = n * 0x9e3779b97f4a7c15ULL;
    x ^= x >> 29;
    x *= 0xbf58476d1ce4e5b9ULL;
    return static_cast<std::size_t>(x ^ (x >> 32));
}

// One table per capacity, in a shared mapping as the web server makes it.
SharedTable& Table(std::size_t capacity) {
    static std::mutex mutex;
    static std::unordered_map<std::size_t, std::unique_ptr<SharedTable>> tables;
    std::lock_guard lock(mutex);
    auto& table = tables[capacity];
    if (!table) {
        const std::size_t bytes = SharedTable::BytesFor(capacity);
        void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        auto created = SharedTable::Create(block, bytes);
        if (block == MAP_FAILED || !created) {
            std::abort();
        }
        table = std::make_unique<SharedTable>(created.value());
    }
    return *table;
}

// The default table counted through a ledger the size the module makes for Apache's event MPM
// defaults (32 regions of 264 slots), this process holding one region as a worker does.
LedgeredStore& Ledgered() {
    static LedgeredStore* store = [] {
        const std::size_t bytes = InFlightLedger::BytesFor(32, 264);
        void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        auto created = InFlightLedger::Create(block, bytes, 32, 264);
        if (block == MAP_FAILED || !created) {
            std::abort();
        }
        auto* ledgered = new LedgeredStore(Table(100'000), created.value());
        ledgered->Ledger().ClaimRegion(::getpid(), Table(100'000));
        return ledgered;
    }();
    return *store;
}

// The clock of every run continues where the last ended: the table keeps its counts between runs.
std::atomic<Millis> clockBase{kStart};

// Admits and finishes requests of `addresses` in turn; the clock advances `msPerRequest` per
// request of this thread, or with the real clock when it is 0 (threads that share addresses must
// share a clock, as the server's workers do).
template <typename Store>
void Count(benchmark::State& state, Store& table, const std::vector<ClientAddress>& addresses,
           double msPerRequest, const Limits& limits) {
    const Millis base = clockBase.load();
    std::size_t next = static_cast<std::size_t>(state.thread_index()) * 7919;
    std::uint64_t refused = 0;
    std::uint64_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto clock = [&] {
        if (msPerRequest > 0) {
            return base + static_cast<Millis>(static_cast<double>(count) * msPerRequest);
        }
        return base +
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                   .count();
    };
    for (auto _ : state) {
        const ClientAddress& client = addresses[Scatter(next) % addresses.size()];
        const Millis now = clock();
        if (table.Admit(client, 42, now, limits).admission == Admission::Admitted) {
            table.Finish(client);
        } else {
            ++refused;
        }
        ++next;
        ++count;
    }
    const Millis end = clock() + 120'000;
    Millis seen = clockBase.load();
    while (seen < end && !clockBase.compare_exchange_weak(seen, end)) {
    }
    state.counters["refused_share"] = benchmark::Counter(
        static_cast<double>(refused) / static_cast<double>(std::max<std::uint64_t>(count, 1)),
        benchmark::Counter::kAvgThreads);
}

// A client per thread at the highest rate the limit allows: the whole counting path, in cache.
void BM_AdmitHotAddress(benchmark::State& state) {
    const std::vector<ClientAddress> one{
        Address(0x7f000001 + static_cast<std::uint32_t>(state.thread_index()))};
    const Limits limits{10'000, 10'000, 1'000, 60'000};  // one request per ms
    Count(state, Table(100'000), one, 1.0, limits);
}

void BM_AdmitHotAddressLedgered(benchmark::State& state) {
    const std::vector<ClientAddress> one{
        Address(0x7f000101 + static_cast<std::uint32_t>(state.thread_index()))};
    const Limits limits{10'000, 10'000, 1'000, 60'000};
    Count(state, Ledgered(), one, 1.0, limits);
}

void BM_AdmitDistinctAddressesLedgered(benchmark::State& state) {
    Count(state, Ledgered(), FloodAddresses(), 0, kLimits);
}

// One locked attacker on every thread: the refusal path a flood takes once it is locked.
void BM_AdmitHotLockedAddress(benchmark::State& state) {
    static const std::vector<ClientAddress> one{Address(0x7f000002)};
    const Limits limits{12, 10'000, 12, 60'000};
    Count(state, Table(100'000), one, 1.0 / 64, limits);
}

// A flood of 1,000,000 addresses, each under its limits, through a table of the default size
// (every request evicts the stalest) and through one that holds them all.
void BM_AdmitDistinctAddresses(benchmark::State& state) {
    SharedTable& table = Table(static_cast<std::size_t>(state.range(0)));
    Count(state, table, FloodAddresses(), 0, kLimits);
    const double bytes = static_cast<double>(SharedTable::BytesFor(table.Capacity()));
    state.counters["bytes_per_address"] =
        benchmark::Counter(bytes / static_cast<double>(table.Capacity()), benchmark::Counter::kAvgThreads);
    state.counters["table_MiB"] = benchmark::Counter(bytes / 1048576.0, benchmark::Counter::kAvgThreads);
}

// The monitor's figures, once a second: a scan of the whole table.
void BM_Figures(benchmark::State& state) {
    SharedTable& table = Table(static_cast<std::size_t>(state.range(0)));
    const auto& addresses = FloodAddresses();
    for (std::size_t n = 0; n < addresses.size(); ++n) {
        table.Admit(addresses[n], 42, clockBase.load() + static_cast<Millis>(n / 64), kLimits);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.Figures(clockBase.load()));
    }
}

// The reference: the same counting in a hash map under one mutex, as a single process would keep it.
struct MapEntry {
    std::uint32_t inProgress = 0;
    std::uint32_t perPage = 0;
    Millis windowStart = 0;
};

struct AddressHash {
    std::size_t operator()(const ClientAddress& address) const {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, address.bytes.data(), 8);
        std::memcpy(&b, address.bytes.data() + 8, 8);
        return std::hash<std::uint64_t>{}(a * 0x9e3779b97f4a7c15ULL ^ b);
    }
};

void BM_MutexMapReference(benchmark::State& state) {
    static std::mutex mutex;
    static std::unordered_map<ClientAddress, MapEntry, AddressHash> map;
    const bool hot = state.range(0) == 0;
    static const std::vector<ClientAddress> one{Address(0x7f000001)};
    const auto& addresses = hot ? one : FloodAddresses();
    std::size_t next = static_cast<std::size_t>(state.thread_index()) * 7919;
    for (auto _ : state) {
        const ClientAddress& client = addresses[Scatter(next) % addresses.size()];
        const Millis now = kStart + static_cast<Millis>(next / 64);
        {
            std::lock_guard lock(mutex);
            MapEntry& entry = map[client];
            if (now - entry.windowStart >= kLimits.window) {
                entry.windowStart = now;
                entry.perPage = 0;
            }
            ++entry.perPage;
            ++entry.inProgress;
        }
        {
            std::lock_guard lock(mutex);
            --map[client].inProgress;
        }
        ++next;
    }
}

}  // namespace

BENCHMARK(BM_AdmitHotAddress)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_AdmitHotAddressLedgered)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_AdmitDistinctAddressesLedgered)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_AdmitHotLockedAddress)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_AdmitDistinctAddresses)->Arg(100'000)->Arg(1'000'000)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_Figures)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutexMapReference)->Arg(0)->Arg(1)->Threads(1)->Threads(2)->UseRealTime();

BENCHMARK_MAIN();
