#pragma once

#include "platform/HttpClient.h"

namespace testing_support {

/// An HTTP client that can make no request at all (no network stack, no client library): every
/// request fails at once, and the addresses asked for are recorded.
class OfflineHttpClient : public platform::HttpClient {
public:
    common::Result<std::string> Get(const std::string& address, const platform::HttpHeaders&) override {
        requested.push_back(address);
        return common::Failure{"Could not resolve host"};
    }
    common::Result<std::unique_ptr<platform::AsyncHttpRequest>> StartGet(
        const std::string& address, const platform::HttpHeaders&) override {
        requested.push_back(address);
        return common::Failure{"Could not resolve host"};
    }

    std::vector<std::string> requested;
};

}  // namespace testing_support
