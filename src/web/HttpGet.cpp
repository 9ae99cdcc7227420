#include "web/HttpGet.h"

#include <chrono>
#include <random>

#include "platform/HttpClient.h"
#include "web/BytesToText.h"

namespace web {

int DrawCacheBuster(int low, int high) {
    std::mt19937_64 generator(
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    return std::uniform_int_distribution<int>(low, high)(generator);
}

std::string WithCacheBuster(const std::string& address, int rnum) {
    const char* key = address.find('?') == std::string::npos ? "?rnum=" : "&rnum=";
    return address + key + std::to_string(rnum);
}

std::optional<std::string> HttpGet(platform::HttpClient& client, const std::string& address) {
    auto body = client.Get(WithCacheBuster(address, DrawCacheBuster(1, 9999)));
    if (!body) {
        return std::nullopt;
    }
    auto text = BytesToText(*body);
    if (!text) {
        return std::nullopt;
    }
    return std::move(text).value();
}

}  // namespace web
