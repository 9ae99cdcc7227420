#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Failure.h"

namespace platform {

/// Request headers, sent in the order given.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

/// An HTTP GET running in the background. Nothing happens between calls: each call of
/// `ReadyState` moves the transfer on as far as it can without waiting, so the owner polls it from
/// its timer. Destroying the request cancels it.
class AsyncHttpRequest {
public:
    /// The ready state, as an XMLHTTP object counts it.
    enum State { Opened = 1, Sent = 2, Receiving = 3, Done = 4 };

    virtual ~AsyncHttpRequest() = default;

    /// Advances the transfer without blocking; `Done` once it has completed, with or without
    /// success (a time-out completes it too).
    virtual int ReadyState() = 0;

    /// The reply's body bytes exactly as received; empty until `Done`, and empty when the request
    /// failed. The status code is not looked at: an error page's body is a body like any other.
    virtual std::string ResponseBody() const = 0;
};

/// Plain GET requests to web services. Every request is bounded by the client's connect and total
/// time-outs, and only "http" and "https" are spoken, redirects included.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    /// Sends a GET and waits for the complete reply (at most the total time-out). The body of any
    /// complete reply, whatever its status; a failure when no complete reply arrived.
    virtual common::Result<std::string> Get(const std::string& address, const HttpHeaders& headers = {}) = 0;

    /// Starts a GET and returns at once; a failure when the request cannot even be prepared
    /// (a malformed address, say).
    virtual common::Result<std::unique_ptr<AsyncHttpRequest>> StartGet(const std::string& address,
                                                                       const HttpHeaders& headers = {}) = 0;
};

/// The platform's HTTP client, with the default time-outs.
std::unique_ptr<HttpClient> CreateHttpClient();

}  // namespace platform
