// The engine's cost per request: a watched request that passes, with empty rules and with large
// lists (the address lists are binary-searched, so their size should hardly show), and the cost
// of refusing a locked client. The store admits without counting, so only the rules are measured.
#include <benchmark/benchmark.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "defense/AddressList.h"
#include "defense/Engine.h"
#include "defense/SharedTable.h"

namespace {

using namespace defense;

class AdmittingStore final : public CounterStore {
public:
    Admission next = Admission::Admitted;
    AdmitResult Admit(const ClientAddress&, std::uint64_t, Millis now, const Limits&) override {
        return {next, now + 60'000};
    }
    Millis LockedUntil(const ClientAddress&, Millis) override { return 0; }
    bool Unlock(const ClientAddress&, Millis) override { return false; }
    bool LockUntil(const ClientAddress&, Millis, Millis) override { return false; }
    void Finish(const ClientAddress&) override {}
    bool ClaimLogRecord(const ClientAddress&, Millis, Millis) override { return false; }
    void CountRefusal() override {}
    StoreFigures Figures(Millis) const override { return {}; }
};

Settings Rules(bool large) {
    std::map<std::string, std::string> keys{
        {"IsTesvoCom", "1"}, {"CCRefuseAllAgentFlag", "1"}, {"CCFileType", ".asp,.php,.aspx,.jsp,.do"}};
    if (large) {
        std::string white, black, spiders, referers, urls;
        for (int i = 0; i < 5000; ++i) {
            white += "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1,";
            black += "172.16." + std::to_string(i % 256) + "." + std::to_string(i / 256) + "/32,";
        }
        for (int i = 0; i < 50; ++i) {
            spiders += "bot" + std::to_string(i) + "+crawler,";
            referers += "spam" + std::to_string(i) + ".example,";
            urls += "/static" + std::to_string(i) + "/,";
        }
        keys["CCWhiteIpList"] = white;
        keys["CCBlackIpList"] = black;
        keys["CCSpiders"] = spiders;
        keys["CCHttpReferer"] = referers;
        keys["CCWhiteList"] = urls;
    }
    return CompileSettings([&keys](std::string_view, std::string_view key) { return keys[std::string(key)]; })
        .settings;
}

void Decide(benchmark::State& state, bool large, Admission admission) {
    AdmittingStore store;
    store.next = admission;
    const Engine engine(Rules(large), store, nullptr);
    const std::string_view headers[] = {"Accept", "Cookie"};
    Request r;
    r.clientAddress = "203.0.113.77";
    r.host = "www.example.com";
    r.path = "/news/list.php";
    r.userAgent =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0";
    r.referer = "https://www.example.com/index.php";
    r.proxyHeaders = headers;
    Millis now = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.Decide(r, ++now));
    }
}

void BM_PassEmptyRules(benchmark::State& s) {
    Decide(s, false, Admission::Admitted);
}
void BM_PassLargeLists(benchmark::State& s) {
    Decide(s, true, Admission::Admitted);
}
void BM_RefuseLocked(benchmark::State& s) {
    Decide(s, true, Admission::Locked);
}

// A request with a valid pass against one without, with the challenge on, on the shared table the
// server counts with (the pass's check and its own key are the difference). Thresholds high
// enough that nobody is locked.
void DecideOnTable(benchmark::State& state, bool withPass) {
    std::vector<unsigned char> block(SharedTable::BytesFor(100'000));
    SharedTable table = SharedTable::Create(block.data(), block.size()).value();
    std::map<std::string, std::string> keys{{"IsTesvoCom", "1"},
                                            {"CCFileType", ".php"},
                                            {"CCServerPower", "100000"},
                                            {"CCMaxIpHits", "100000"},
                                            {"CCChallengeFlag", "1"}};
    const Settings settings = CompileSettings([&keys](std::string_view, std::string_view key) {
                                  return keys[std::string(key)];
                              }).settings;
    std::array<unsigned char, PassSecret::kBytes> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i * 13 + 5);
    }
    const PassSecret secret = PassSecret::FromBytes(bytes);
    const Engine engine(settings, table, nullptr, nullptr, &secret);
    const ClientAddress address = *ParseAddress("203.0.113.77");
    const PassText pass = MakePass(secret, address, 1'800'000'000, 7);
    Request r;
    r.clientAddress = "203.0.113.77";
    r.address = &address;
    r.host = "www.example.com";
    r.path = "/news/list.php";
    r.userAgent = "Mozilla/5.0";
    r.unixSeconds = 1'800'000'000;
    if (withPass) {
        r.pass = std::string_view(pass.data(), pass.size());
    }
    Millis now = 0;
    for (auto _ : state) {
        const Verdict v = engine.Decide(r, ++now);
        engine.Finish(v);
        benchmark::DoNotOptimize(v);
    }
    state.counters["counted"] = engine.Decide(r, now).rule == Rule::Counted ? 1 : 0;
}

void BM_OnTableWithoutPass(benchmark::State& s) {
    DecideOnTable(s, false);
}
void BM_OnTableWithPass(benchmark::State& s) {
    DecideOnTable(s, true);
}

BENCHMARK(BM_PassEmptyRules);
BENCHMARK(BM_PassLargeLists);
BENCHMARK(BM_RefuseLocked);
BENCHMARK(BM_OnTableWithoutPass)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OnTableWithPass)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
