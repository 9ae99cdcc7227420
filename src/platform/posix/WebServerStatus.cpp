/*
 * Reads Apache httpd's machine-readable status page and turns it into figures.
 * ReadWebServerSettings picks the address and process name. ReadStatusPage fetches the page with
 * libcurl under a 1 MiB cap and refuses any address that IsLoopbackHttpAddress rejects;
 * FetchStatusPage does the same with a handle of its own. ParseWebServerStatus picks known keys
 * out of the page's lines. Between calls, OwnStatusReads keeps the byte and access totals, so
 * TrafficOfOthers can take the monitor's own reads out of the server's byte count.
 */
#include "platform/posix/WebServerStatus.h"

#include <arpa/inet.h>
#include "platform/posix/CurlLibrary.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>

#include "common/Environment.h"
#include "common/Text.h"
#include "platform/PlatformTexts.h"
#include "platform/posix/ProcFiles.h"

namespace platform::posix {
namespace {

constexpr std::size_t kMaxPageBytes = std::size_t{1} << 20;

std::string_view Trim(std::string_view text) {
    return common::TrimBlanks(text, " \t\r");
}

// Accepts only a whole non-negative decimal: "12.5", "+3", "-1" and "" all give nothing, since
// every character must be used.
std::optional<std::int64_t> ParseCount(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

bool IsLoopbackHost(std::string_view host) {
    if (host == "localhost") {
        return true;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string text(host);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Returning fewer bytes than given makes libcurl abort with a write error, so a chunk that would
// pass 1 MiB fails the whole read instead of truncating it.
size_t AppendBody(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<std::string*>(target);
    const std::size_t bytes = size * count;
    if (body->size() + bytes > kMaxPageBytes) {
        return 0;  // a status page is a few hundred bytes; anything this large is not one
    }
    body->append(data, bytes);
    return bytes;
}

}  // namespace

common::Result<WebServerStatus> ParseWebServerStatus(std::string_view page) {
    WebServerStatus status;
    bool recognised = false;
    std::size_t start = 0;
    // Lines split on '\n' alone; Trim removes a trailing '\r', and a last line without a newline
    // still counts.
    while (start < page.size()) {
        std::size_t end = page.find('\n', start);
        if (end == std::string_view::npos) {
            end = page.size();
        }
        const std::string_view line = page.substr(start, end - start);
        start = end + 1;
        // Only the first colon splits, so a RestartTime value keeps its own colons.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view key = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (key == "BusyWorkers") {
            // Only a valid BusyWorkers marks the text as a status page; a repeated key's later
            // value replaces the earlier.
            if (const auto busy = ParseCount(value)) {
                status.busyWorkers = *busy;
                recognised = true;
            }
        } else if (key.rfind("ConnsAsync", 0) == 0) {
            // Every key beginning with ConnsAsync adds to one total, an unreadable count adding 0.
            status.asyncConnections += ParseCount(value).value_or(0);
        } else if (key == "ConnsTotal") {
            status.connsTotal = ParseCount(value);
        } else if (key == "Total kBytes") {
            status.totalKBytes = ParseCount(value);
        } else if (key == "Total Accesses") {
            status.totalAccesses = ParseCount(value);
        } else if (key == "RestartTime") {
            status.restartTime = std::string(value);
        }
    }
    if (!recognised) {
        return common::Failure{texts::StatusPageNoWorkers};
    }
    return status;
}

bool IsLoopbackHttpAddress(const std::string& address) {
    CURLU* url = curl::url();
    if (url == nullptr) {
        return false;
    }
    bool loopback = false;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl::url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
        curl::url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl::url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        loopback = std::string_view(scheme) == "http" && IsLoopbackHost(host);
    }
    curl::free(scheme);
    curl::free(host);
    curl::url_cleanup(url);
    return loopback;
}

std::int64_t OwnStatusReads::TrafficOfOthers(std::int64_t kBytes, std::optional<std::int64_t> accesses) {
    // Example: kBytes 100, accesses 50 first only records 102400. Then 101 and 51: one access
    // more, so the 1024 bytes grown were the earlier read; own_ is 1024 and 102400 is returned.
    // Then 110 and 60: growth came from many requests, so only the mean 1024 is added, own_ is
    // 2048 and 110592 is returned.
    const std::int64_t bytes = kBytes * 1024;
    // A drop in either total resets only own_, keeping the measured mean; without accesses nothing
    // is measured.
    if ((lastBytes_ && bytes < *lastBytes_) || (accesses && lastAccesses_ && *accesses < *lastAccesses_)) {
        own_ = 0;  // the counts began again: our earlier reads are no longer in them
    } else if (accesses && lastAccesses_ && lastBytes_ && *accesses > *lastAccesses_ &&
               bytes >= *lastBytes_) {
        const std::int64_t grown = bytes - *lastBytes_;
        if (*accesses - *lastAccesses_ == 1) {
            own_ += grown;
            measuredBytes_ += grown;
            ++measuredReads_;
        } else if (measuredReads_ > 0) {
            own_ += std::min(grown, measuredBytes_ / measuredReads_);
        }
    }
    lastBytes_ = bytes;
    lastAccesses_ = accesses;
    // Clamped at 0, so overestimated own reads never give negative traffic.
    return std::max<std::int64_t>(bytes - own_, 0);
}

common::Result<std::string> FetchStatusPage(const std::string& address, std::chrono::milliseconds timeout) {
    std::unique_ptr<CURL, decltype(&curl::easy_cleanup)> handle(curl::easy_init(), &curl::easy_cleanup);
    return ReadStatusPage(handle.get(), address, timeout).page;
}

StatusRead ReadStatusPage(CURL* handle, const std::string& address, std::chrono::milliseconds timeout) {
    StatusRead read;
    if (!IsLoopbackHttpAddress(address)) {
        read.page = common::Failure{texts::StatusAddressNotLoopback + address};
        return read;
    }
    if (handle == nullptr) {
        read.page = common::Failure{texts::CannotStartHttpRequest};
        return read;
    }
    std::string body;
    curl::easy_setopt(handle, CURLOPT_URL, address.c_str());
    // Only http and no redirects, so the request stays on the checked address; NOPROXY "*" skips
    // proxies from the environment.
    curl::easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    curl::easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl::easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl::easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl::easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    curl::easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl::easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl::easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl::easy_perform(handle);
    long code = 0;
    curl::easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    if (rc != CURLE_OK) {
        // Time-outs and refused connections pass: a flooded or restarting server answers later.
        read.page = common::Failure{std::string(texts::CannotReadStatusPage) + curl::easy_strerror(rc)};
        // A write error from the 1 MiB cap is not listed, so an oversized page is a lasting
        // failure.
        read.transient = rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_COULDNT_CONNECT ||
                         rc == CURLE_GOT_NOTHING || rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR ||
                         rc == CURLE_PARTIAL_FILE;
    } else if (code != 200) {
        // Any complete reply but 200, such as 404, fails and is not transient.
        read.page = common::Failure{texts::StatusPageAnswered + std::to_string(code)};
    } else {
        read.page = std::move(body);
    }
    return read;
}

WebServerSettings ReadWebServerSettings(const std::string& programFolder) {
    WebServerSettings settings{std::string(kDefaultStatusAddress), std::string(kDefaultProcessName)};
    if (auto address = common::EnvironmentValue(std::string(kStatusAddressVariable).c_str())) {
        settings.statusAddress = std::move(*address);
    } else if (auto stored = ReadSmallFile(programFolder + "/" + std::string(kStatusAddressFile))) {
        // Only the file's first line is used, trimmed; an empty one keeps the default.
        const std::string_view line = Trim(std::string_view(*stored).substr(0, stored->find('\n')));
        if (!line.empty()) {
            settings.statusAddress = std::string(line);
        }
    }
    if (auto name = common::EnvironmentValue(std::string(kProcessNameVariable).c_str())) {
        settings.processName = std::move(*name);
    }
    return settings;
}

}  // namespace platform::posix
