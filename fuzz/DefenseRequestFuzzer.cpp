// Feeds arbitrary request fields against arbitrary rules: every request gets a coherent verdict,
// every in-progress count is ended, and no log record can hold a second line.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "defense/Engine.h"
#include "defense/LocalStore.h"
#include "defense/LogWriter.h"
#include "defense/SharedTable.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Formats every record as the file writer would, and checks the line, without touching a file.
class CheckingLog : public defense::LogSink {
public:
    void Write(const defense::LogRecord& record) override {
        const std::string line = defense::FormatLogRecord(record, std::tm{});
        Check(line.ends_with("\r\n"));
        Check(line.find_first_of("\r\n") == line.size() - 2);
        Check(line.size() < 2048);
    }
};

constexpr const char* kKeys[] = {
    "IsTesvoCom",    "CCRefuseAllAgentFlag", "CCRefuseSeconds", "CCFileType",    "CCWholeTypeFlag",
    "CCServerPower", "CCMaxIpHits",          "CCRedirectFlag",  "CCRedirectUrl", "CCSpiders",
    "CCWhiteList",   "CCWhiteIpList",        "CCBlackIpList",   "CCHttpReferer"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::map<std::string, std::string> keys;
    for (const char* key : kKeys) {
        keys[key] = in.ConsumeRandomLengthString(256);
    }
    if (in.ConsumeBool()) {
        keys["IsTesvoCom"] = "1";
    }
    const auto loaded = defense::CompileSettings(
        [&keys](std::string_view, std::string_view key) { return keys[std::string(key)]; });
    // Either store: the process-local one, or the shared table in a block of its own.
    defense::LocalStore local(64);
    std::vector<unsigned char> block(defense::SharedTable::BytesFor(64));
    auto shared = defense::SharedTable::Create(block.data(), block.size());
    Check(shared.ok());
    defense::CounterStore& store =
        in.ConsumeBool() ? static_cast<defense::CounterStore&>(local) : shared.value();
    CheckingLog log;
    const defense::Engine engine(loaded.settings, store, &log);

    std::vector<defense::Verdict> open;
    defense::Millis now = 0;
    while (in.remaining_bytes() > 0) {
        const std::string address = in.ConsumeRandomLengthString(64);
        const std::string host = in.ConsumeRandomLengthString(128);
        const std::string path = in.ConsumeRandomLengthString(512);
        const std::string agent = in.ConsumeRandomLengthString(512);
        const std::string referer = in.ConsumeRandomLengthString(512);
        const std::string header = in.ConsumeRandomLengthString(32);
        const std::string_view headers[] = {header};
        defense::Request r;
        r.clientAddress = address;
        r.host = host;
        r.path = path;
        r.userAgent = agent;
        r.referer = referer;
        r.proxyHeaders = headers;
        r.viaTrustedProxy = in.ConsumeBool();
        // Now and then weeks pass, so times kept modulo a wrapping clock are exercised.
        now += in.ConsumeBool() ? in.ConsumeIntegralInRange<defense::Millis>(0, 20'000)
                                : in.ConsumeIntegralInRange<defense::Millis>(0, defense::Millis{1} << 33);

        const defense::Verdict v = engine.Decide(r, now);
        switch (v.action) {
            case defense::Action::Pass:
                Check(v.status == 0);
                break;
            case defense::Action::Refuse:
                Check(v.status == 429 || v.status == 403);
                Check((v.status == 429) == (v.retryAfterSeconds >= 1));
                Check(!defense::Engine::BlockPage(v).empty());
                break;
            case defense::Action::Redirect:
                Check(v.status == 302 && !v.location.empty());
                Check(v.location.find_first_of("\r\n ") == std::string_view::npos);
                break;
            case defense::Action::Challenge:
                Check(v.status == 302);  // back to the same address with a pass (no challenge is on here)
                break;
        }
        Check(!v.mustFinish || v.action == defense::Action::Pass);
        if (v.mustFinish) {
            open.push_back(v);
        }
        if (in.ConsumeBool() && !open.empty()) {
            engine.Finish(open.back());
            open.pop_back();
        }
    }
    for (const auto& v : open) {
        engine.Finish(v);
    }
    return 0;
}
