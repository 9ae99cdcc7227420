// A request's decision must not allocate: under a flood every allocation is contention and
// fragmentation in every worker. This binary counts the allocations made on the deciding thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <new>
#include <string>

#include "defense/CrawlerVerifier.h"
#include "defense/Engine.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESVO_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TESVO_SANITIZED 1
#endif

#ifndef TESVO_SANITIZED
namespace {
thread_local bool counting = false;
thread_local int allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (counting) {
        ++allocations;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
// The replacements of the pair: memory from the new above is malloc's, whatever the compiler
// infers from the standard's own new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace {

using namespace defense;

// Admits or refuses as told, without allocating: the engine's own work is what is counted.
class FixedStore final : public CounterStore {
public:
    Admission next = Admission::Admitted;
    AdmitResult Admit(const ClientAddress&, std::uint64_t, Millis now, const Limits&) override {
        return {next, now + 1000};
    }
    Millis LockedUntil(const ClientAddress&, Millis) override { return 0; }
    bool Unlock(const ClientAddress&, Millis) override { return false; }
    bool LockUntil(const ClientAddress&, Millis, Millis) override { return false; }
    void Finish(const ClientAddress&) override {}
    bool ClaimLogRecord(const ClientAddress&, Millis, Millis) override { return false; }
    void CountRefusal() override {}
    StoreFigures Figures(Millis) const override { return {}; }
};

TEST(EngineAllocation, DecidingARequestAllocatesNothing) {
#ifdef TESVO_SANITIZED
    GTEST_SKIP() << "the sanitizer owns operator new";
#else
    std::map<std::string, std::string> keys{{"IsTesvoCom", "1"},
                                            {"CCRefuseAllAgentFlag", "1"},
                                            {"CCFileType", ".php"},
                                            {"CCWhiteIpList", "10.0.0.0/8"},
                                            {"CCBlackIpList", "192.0.2.0/24"},
                                            {"CCSpiders", "baidu+spider"},
                                            {"CCHttpReferer", "spam"},
                                            {"CCWhiteList", "/static/"},
                                            {"CCRedirectFlag", "1"},
                                            {"CCRedirectUrl", "http://a.com/busy"}};
    FixedStore store;
    // The crawler verdicts as the module keeps them: a claimant's request reads the cache, claims
    // the address and queues its lookup (the verifier's thread is not started here).
    std::vector<std::uint64_t> block(CrawlerCache::BytesFor(64) / 8 + 1);
    CrawlerVerifier crawlers(CrawlerCache::Create(block.data(), block.size() * 8).value(), nullptr);
    const Engine engine(CompileSettings([&keys](std::string_view, std::string_view k) {
                            return keys[std::string(k)];
                        }).settings,
                        store, nullptr, &crawlers);
    const std::string longAgent(20000, 'A');  // longer than the folding buffer
    const std::string_view headers[] = {"Accept", "Via"};
    Request r;
    r.clientAddress = "2001:db8::7";
    r.host = "www.example.com:8080";
    r.path = "/index.php/extra";
    r.userAgent = longAgent;
    r.referer = "http://www.example.com/";
    r.proxyHeaders = headers;

    counting = true;
    for (Admission a : {Admission::Admitted, Admission::LockedByRate, Admission::Locked}) {
        store.next = a;
        engine.Decide(r, 5);
        r.viaTrustedProxy = true;
        engine.Decide(r, 5);
    }
    r.clientAddress = "192.0.2.1";
    engine.Decide(r, 5);
    r.clientAddress = "2001:db8::9";
    r.userAgent = "Mozilla/5.0 (compatible; Baiduspider/2.0)";
    engine.Decide(r, 5);
    engine.Decide(r, 5);
    counting = false;
    EXPECT_EQ(allocations, 0);
#endif
}

}  // namespace
