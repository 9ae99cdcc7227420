// Feeds arbitrary text to the check that lets the monitor fetch a status page only from this
// machine. Whatever it accepts must be a plain http address whose host, as libcurl reads it (the
// reader that then connects), is this machine by a second, independent reading of that host.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/posix/WebServerStatus.h"

namespace {

// The host names this machine by the C library's numeric reading, or is "localhost".
bool HostIsThisMachine(std::string host) {
    if (host == "localhost") {
        return true;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return false;
    }
    bool local = true;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            local = local && (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
        } else if (a->ai_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            local = local && IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
        } else {
            local = false;
        }
    }
    ::freeaddrinfo(found);
    return local;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string address(reinterpret_cast<const char*>(data), size);
    if (!platform::posix::IsLoopbackHttpAddress(address)) {
        return 0;
    }
    // Read the address again the way the fetch does.
    CURLU* url = curl_url();
    char* scheme = nullptr;
    char* host = nullptr;
    const bool parsed = curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
                        curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                        curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK;
    if (!parsed || std::string_view(scheme) != "http" || !HostIsThisMachine(host)) {
        std::abort();
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(url);
    return 0;
}
