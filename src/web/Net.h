#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Failure.h"
#include "platform/NetworkAdapters.h"

namespace platform {
class AsyncHttpRequest;
class HttpClient;
}  // namespace platform

// The installation report and the address lookup: the two small calls to the maker's web service.
namespace web {

/// The hardware address of the first adapter as six pairs of upper-case hexadecimal digits
/// separated by ":"; "00:00:00:00:00:00" when the list or the first adapter's hardware address
/// could not be read; the empty text when there is no adapter.
std::string MacAddressOf(const common::Result<std::vector<platform::NetworkAdapter>>& adapters);

/// MacAddressOf the system's adapters that are up with an IP address.
std::string GetMacAddress();

/// A local date and time in the general date form of the Chinese system: "2010-5-13 9:05:00".
std::string ReportTime(const std::tm& local);

/// A query value as the maker's service reads it: the text in code page 936 (the service's own
/// code page), every byte but letters, digits, "-", ".", "_", "~" and ":" percent-encoded.
std::string EncodeQueryValue(std::string_view text);

/// The report request (before the cache-busting parameter):
/// "http://" host "/smsapi/cc_api.asp?m=" mac "&t=" time "&c=" action, the values encoded.
std::string ReportAddress(std::string_view host, std::string_view mac, std::string_view time,
                          std::string_view action);

/// Reports an install, removal or repair with this server's hardware address and the local time.
/// Waits for the reply (bounded by the client's time-outs) and ignores it; never fails.
void SendInstallReport(platform::HttpClient& client, std::string_view action);

/// "http://" host "/api/api_getip.asp".
std::string LookupAddress(std::string_view host);

/// The address in a lookup reply: the text between its first "[" and its first "]"; the empty
/// text when either is missing or the "]" comes first.
std::string PublicAddressFrom(std::string_view reply);

/// The longest text an IP address can be: an IPv6 address that ends in an IPv4 one.
inline constexpr std::size_t kLongestAddress = 45;

/// `address` cut to kLongestAddress characters (never inside a character), so that a hostile
/// reply cannot fill the chart title.
std::string ShownAddress(std::string_view address);

/// The processor chart's title with the server's public address in brackets; without an address
/// (none known, or the service did not answer) the title alone, never empty brackets.
std::string ChartTitle(std::string_view shownAddress);

/// Asks the maker's service for this server's address as the service sees it; the empty text when
/// it gives none. Blocks for one request.
std::string GetPublicAddress(platform::HttpClient& client);

/// The same lookup without blocking: started, then polled until it has an answer.
class AddressLookup {
public:
    explicit AddressLookup(platform::HttpClient& client);
    ~AddressLookup();
    AddressLookup(const AddressLookup&) = delete;
    AddressLookup& operator=(const AddressLookup&) = delete;

    /// Starts a lookup unless one is outstanding.
    void Start();
    bool Outstanding() const { return request_ != nullptr || startFailed_; }
    /// Moves the outstanding lookup on; its address once it has completed (the empty text when
    /// the service gave none), nothing while it runs or when none was started.
    std::optional<std::string> Poll();

private:
    platform::HttpClient& client_;
    std::unique_ptr<platform::AsyncHttpRequest> request_;
    bool startFailed_ = false;
};

}  // namespace web
