#pragma once

#include <memory>

#include "apr_pools.h"
#include "httpd.h"

namespace defense {
class CrawlerVerifier;
struct Settings;
}  // namespace defense

namespace defense::apache {

/// The crawler verifier of one load of the settings, or null when no CCSpiders signature has
/// domains to verify. Its verdicts live in the server's shared block "tesvo_cc.crawlers" (kept
/// across graceful reloads), or in `localBlock` when the system refuses shared memory.
std::unique_ptr<CrawlerVerifier> OpenCrawlerVerifier(server_rec* server, const Settings& settings,
                                                     std::unique_ptr<unsigned char[]>& localBlock);

/// Starts the verifier's thread in a child process and stops it when `childPool` ends.
void StartCrawlerVerifier(CrawlerVerifier& verifier, apr_pool_t* childPool);

}  // namespace defense::apache
