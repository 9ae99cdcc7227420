#pragma once

#include <cstddef>

#include "platform/HttpClient.h"

namespace platform::posix {

/// The bounds of every request: a web service that is slow, silent or endless can hold the
/// program no longer than these.
struct HttpLimits {
    long connectTimeoutMs = 3000;
    long totalTimeoutMs = 6000;
    std::size_t maxBodyBytes = 1 << 20;  // a longer reply counts as a failed request
};

/// The HTTP client on libcurl: an easy handle for the blocking request, a multi handle per
/// asynchronous request that its owner polls.
class CurlHttpClient : public HttpClient {
public:
    explicit CurlHttpClient(HttpLimits limits = {});

    common::Result<std::string> Get(const std::string& address, const HttpHeaders& headers = {}) override;
    common::Result<std::unique_ptr<AsyncHttpRequest>> StartGet(const std::string& address,
                                                               const HttpHeaders& headers = {}) override;

private:
    HttpLimits limits_;
};

}  // namespace platform::posix
