#include "web/Net.h"

#include <cstdio>

#include "common/Text.h"
#include "common/VendorSite.h"
#include "platform/HttpClient.h"
#include "platform/LocalTime.h"
#include "web/BytesToText.h"
#include "web/HttpGet.h"
#include "web/TextBetween.h"
#include "web/WebTexts.h"

namespace web {

std::string MacAddressOf(const common::Result<std::vector<platform::NetworkAdapter>>& adapters) {
    if (!adapters) {
        return std::string(texts::NoHardwareAddress);
    }
    if (adapters->empty()) {
        return {};
    }
    const auto& hardware = adapters->front().hardwareAddress;
    if (!hardware) {
        return std::string(texts::NoHardwareAddress);
    }
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", (*hardware)[0], (*hardware)[1],
                  (*hardware)[2], (*hardware)[3], (*hardware)[4], (*hardware)[5]);
    return text;
}

std::string GetMacAddress() {
    return MacAddressOf(platform::ListIpEnabledAdapters());
}

std::string ReportTime(const std::tm& local) {
    char text[40];
    std::snprintf(text, sizeof text, "%d-%d-%d %d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string EncodeQueryValue(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : common::Utf8ToCp936(text)) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                           byte == '~' || byte == ':';
        if (plain) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0x0F]);
        }
    }
    return encoded;
}

std::string ReportAddress(std::string_view host, std::string_view mac, std::string_view time,
                          std::string_view action) {
    return "http://" + std::string(host) + std::string(texts::ReportPath) + EncodeQueryValue(mac) +
           std::string(texts::ReportTimeKey) + EncodeQueryValue(time) + std::string(texts::ReportActionKey) +
           EncodeQueryValue(action);
}

void SendInstallReport(platform::HttpClient& client, std::string_view action) {
    const std::tm local = platform::ToLocalTime(std::time(nullptr));
    // The reply means nothing to us; a report that cannot be sent is lost.
    (void)HttpGet(client, ReportAddress(common::VendorHost(), GetMacAddress(), ReportTime(local), action));
}

std::string LookupAddress(std::string_view host) {
    return "http://" + std::string(host) + std::string(texts::LookupPath);
}

std::string ShownAddress(std::string_view address) {
    return std::string(common::FirstCharacters(address, kLongestAddress));
}

std::string ChartTitle(std::string_view shownAddress) {
    if (shownAddress.empty()) {
        return std::string(texts::ChartTitleBare);
    }
    return std::string(texts::ChartTitleBare) + std::string(texts::ChartTitleOpen) +
           std::string(shownAddress) + std::string(texts::ChartTitleClose);
}

std::string PublicAddressFrom(std::string_view reply) {
    if (reply.find(']') == std::string_view::npos || reply.find('[') == std::string_view::npos) {
        return {};
    }
    return TextBetween(reply, "[", "]");
}

std::string GetPublicAddress(platform::HttpClient& client) {
    return PublicAddressFrom(HttpGet(client, LookupAddress(common::VendorHost())).value_or(std::string()));
}

AddressLookup::AddressLookup(platform::HttpClient& client) : client_(client) {}

AddressLookup::~AddressLookup() = default;

void AddressLookup::Start() {
    if (Outstanding()) {
        return;
    }
    auto started =
        client_.StartGet(WithCacheBuster(LookupAddress(common::VendorHost()), DrawCacheBuster(1, 9999)));
    if (started) {
        request_ = std::move(started).value();
    } else {
        startFailed_ = true;  // answered at the next poll, like a request that failed at once
    }
}

std::optional<std::string> AddressLookup::Poll() {
    if (startFailed_) {
        startFailed_ = false;
        return std::string();
    }
    if (request_ == nullptr || request_->ReadyState() != platform::AsyncHttpRequest::Done) {
        return std::nullopt;
    }
    auto text = BytesToText(request_->ResponseBody());
    request_.reset();
    return text ? PublicAddressFrom(*text) : std::string();
}

}  // namespace web
