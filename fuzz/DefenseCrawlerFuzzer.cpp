// Feeds arbitrary crawler signatures, names and addresses to the crawler verification, and
// arbitrary sequences of claims and verdicts (also over a block of garbage) to the shared cache:
// nothing may crash, a look-alike name is never in a domain, and a verdict is never the opposite of
// the one recorded.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/Text.h"
#include "defense/AddressList.h"
#include "defense/CrawlerCache.h"
#include "defense/CrawlerDomains.h"
#include "defense/Settings.h"

namespace {

using namespace defense;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Input: "signature\nname\naddress\naddress...\n\0operations". The operations are 3 bytes each.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

void CheckDomains(const CrawlerDomains& domains) {
    for (const std::string& domain : domains.names) {
        Check(ParseDomain(domain) == domain);
        Check(NameInDomain(domain, domain));
        Check(NameInDomain("crawl." + common::LowerAscii(domain) + ".", domain));
        Check(!NameInDomain("fake" + domain, domain));
        Check(!NameInDomain(domain.substr(1), domain));
    }
}

void CheckName(std::string_view name, const CrawlerDomains& domains) {
    std::string bare = common::LowerAscii(name);
    if (bare.ends_with('.')) {
        bare.pop_back();
    }
    for (const std::string& domain : domains.names) {
        const bool in = bare == domain || bare.ends_with("." + domain);
        Check(NameInDomain(name, domain) == in);
    }
}

void RunCache(std::string_view operations, const std::vector<ClientAddress>& addresses, std::uint64_t key,
              bool garbage) {
    // A fresh cache is laid out once (its key draws on the system's random source) and copied.
    static const std::vector<std::uint64_t> fresh = [] {
        std::vector<std::uint64_t> block(CrawlerCache::BytesFor(16) / 8 + 1);
        Check(CrawlerCache::Create(block.data(), block.size() * 8).ok());
        return block;
    }();
    static std::vector<std::uint64_t> memory;
    memory = fresh;
    auto attached = CrawlerCache::Attach(memory.data(), memory.size() * 8);
    Check(attached.ok());
    CrawlerCache cache = attached.value();
    if (garbage && !operations.empty()) {
        // Another process's half-written or corrupt entries: everything past the header.
        auto* bytes = reinterpret_cast<unsigned char*>(memory.data());
        const std::size_t skip = 128;
        std::memcpy(bytes + skip, operations.data(), std::min(operations.size(), memory.size() * 8 - skip));
    }
    Millis now = 0;
    for (std::size_t i = 0; i + 3 <= operations.size(); i += 3) {
        const auto op = static_cast<unsigned char>(operations[i]);
        const ClientAddress& address =
            addresses[static_cast<unsigned char>(operations[i + 1]) % addresses.size()];
        now += static_cast<Millis>(static_cast<unsigned char>(operations[i + 2])) * 60'000;
        const std::uint64_t domains = key + (op >> 4 & 1);
        switch (op % 4) {
            case 0:
                if (cache.Claim(address, domains, now) && !garbage) {
                    Check(!cache.Claim(address, domains, now));
                }
                break;
            case 1:
            case 2: {
                const bool verified = op % 4 == 1;
                cache.Record(address, domains, verified, now);
                const CrawlerVerdict found = cache.Find(address, domains, now);
                const CrawlerVerdict opposite =
                    verified ? CrawlerVerdict::NotVerified : CrawlerVerdict::Verified;
                Check(garbage || found != opposite);
                break;
            }
            default:
                cache.Release(address, domains);
                (void)cache.Find(address, domains, now);
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::vector<std::string_view> lines = Lines(input.substr(0, split));
    const std::string_view operations =
        split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

    const std::string entry(lines.empty() ? std::string_view{} : lines[0]);
    const auto loaded = CompileSettings([&entry](std::string_view, std::string_view key) {
        return key == "CCSpiders" ? entry : std::string();
    });
    CrawlerDomains domains = MakeCrawlerDomains({"example.com"});
    for (const SpiderSignature& signature : loaded.settings.spiders) {
        Check(!signature.parts.empty());
        Check(signature.domains.names.empty() == (signature.domains.key == 0));
        CheckDomains(signature.domains);
        if (!signature.domains.names.empty()) {
            domains = signature.domains;
        }
    }

    const std::string_view name = lines.size() > 1 ? lines[1] : std::string_view{};
    CheckName(name, domains);
    std::vector<ClientAddress> addresses;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        if (const auto address = ParseAddress(lines[i])) {
            addresses.push_back(*address);
        }
    }
    const std::vector<ClientAddress> forward = addresses;
    addresses.push_back(ParseAddress("192.0.2.1").value());
    addresses.push_back(ParseAddress("2001:db8::1").value());
    for (const ClientAddress& address : addresses) {
        const CrawlerCheck check = CheckCrawler(address, domains, name, forward);
        if (check == CrawlerCheck::Verified) {
            Check(NameInDomains(name, domains));
            Check(std::find(forward.begin(), forward.end(), address) != forward.end());
        }
    }

    RunCache(operations, addresses, domains.key, false);
    RunCache(operations, addresses, domains.key, true);
    return 0;
}
