#include "defense/apache/CrawlerSetup.h"

#include <algorithm>
#include <string>

#include "common/Text.h"
#include "defense/CrawlerCache.h"
#include "defense/CrawlerVerifier.h"
#include "defense/Settings.h"
#include "defense/apache/ModuleTexts.h"
#include "defense/apache/TableMemory.h"
#include "http_log.h"

APLOG_USE_MODULE(tesvo_cc);

namespace defense::apache {
namespace {

// A name from the resolver as the error log may show it: one line, no control characters.
std::string Printable(std::string text) {
    std::replace_if(text.begin(), text.end(), common::IsAsciiControl, '?');
    return text;
}

void Report(server_rec* server, const CrawlerReport& report) {
    const char* address = report.address.c_str();
    const std::string name = Printable(report.name);
    if (report.kind == CrawlerReport::Kind::Stuck) {
        ap_log_error(APLOG_MARK, APLOG_WARNING, 0, server, texts::kCrawlerLookupsStuck, report.stuck,
                     static_cast<int>(CrawlerVerifier::kLookupTimeout));
    } else if (report.timedOut) {
        ap_log_error(APLOG_MARK, APLOG_DEBUG, 0, server, texts::kCrawlerTimedOut, address,
                     static_cast<int>(CrawlerVerifier::kLookupTimeout));
    } else if (report.check == CrawlerCheck::Verified) {
        // Once a day per crawler address at most: worth the administrator's eye.
        ap_log_error(APLOG_MARK, APLOG_INFO, 0, server, texts::kCrawlerVerified, address, name.c_str());
    } else if (report.check == CrawlerCheck::NoName) {
        ap_log_error(APLOG_MARK, APLOG_DEBUG, 0, server, texts::kCrawlerNoName, address);
    } else if (report.check == CrawlerCheck::OutsideDomains) {
        ap_log_error(APLOG_MARK, APLOG_DEBUG, 0, server, texts::kCrawlerOutside, address, name.c_str());
    } else {
        ap_log_error(APLOG_MARK, APLOG_DEBUG, 0, server, texts::kCrawlerNotConfirmed, address, name.c_str());
    }
}

// The previous load's verdicts carry on when its block is kept and readable; otherwise a cache is
// laid out in a new block.
common::Result<CrawlerCache> OpenSharedCache(server_rec* server, std::size_t bytes) {
    apr_status_t error = APR_SUCCESS;
    TableBlock block = ObtainSharedBlock(server, "tesvo_cc.crawlers", bytes, false, &error);
    if (block.base != nullptr && !block.fresh) {
        auto attached = CrawlerCache::Attach(block.base, block.bytes);
        if (attached.ok()) {
            return attached;
        }
        block = ObtainSharedBlock(server, "tesvo_cc.crawlers", bytes, true, &error);
    }
    if (block.base == nullptr) {
        ap_log_error(APLOG_MARK, APLOG_ERR, error, server, texts::kCrawlerNoSharedMemory, bytes);
        return common::Failure{"no shared memory"};
    }
    return CrawlerCache::Create(block.base, block.bytes);
}

extern "C" apr_status_t StopVerifier(void* data) {
    static_cast<CrawlerVerifier*>(data)->Stop();
    return APR_SUCCESS;
}

}  // namespace

std::unique_ptr<CrawlerVerifier> OpenCrawlerVerifier(server_rec* server, const Settings& settings,
                                                     std::unique_ptr<unsigned char[]>& localBlock) {
    const bool anyDomains = std::any_of(settings.spiders.begin(), settings.spiders.end(),
                                        [](const SpiderSignature& s) { return !s.domains.names.empty(); });
    if (!settings.enabled || !anyDomains) {
        return nullptr;
    }
    const std::size_t bytes = CrawlerCache::BytesFor(CrawlerCache::kDefaultEntries);
    auto cache = OpenSharedCache(server, bytes);
    if (!cache.ok()) {
        localBlock = std::make_unique<unsigned char[]>(bytes);
        cache = CrawlerCache::Create(localBlock.get(), bytes);
    }
    if (!cache.ok()) {
        ap_log_error(APLOG_MARK, APLOG_ERR, 0, server, texts::kCrawlerCacheFailed,
                     cache.failure().description.c_str());
        return nullptr;
    }
    return std::make_unique<CrawlerVerifier>(
        cache.value(), [server](const CrawlerReport& report) { Report(server, report); });
}

void StartCrawlerVerifier(CrawlerVerifier& verifier, apr_pool_t* childPool) {
    verifier.Start();
    apr_pool_cleanup_register(childPool, &verifier, StopVerifier, apr_pool_cleanup_null);
}

}  // namespace defense::apache
