#include "defense/host/LockedListFile.h"

#include <algorithm>

namespace defense::host {

const char* RuleName(Rule rule) {
    switch (rule) {
        case Rule::PageRate:
            return "CCServerPower";
        case Rule::InProgress:
            return "CCMaxIpHits";
        default:
            return "other";
    }
}

std::string FormatLockedList(const LockedListHeader& header, const std::vector<LockedClient>& clients,
                             std::int64_t nowMillis) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::size_t listed = std::min(clients.size(), kMaxListedClients);
    const std::uint64_t unlisted = header.lockedNow > listed ? header.lockedNow - listed : 0;
    std::string text;
    text.reserve(128 + listed * 96);
    text += "ServerPid=" + std::to_string(header.serverPid) + "\r\n";
    text += "UpdatedAt=" + std::to_string(header.updatedAt) + "\r\n";
    text += "Listed=" + std::to_string(listed) + "\r\n";
    text += "Unlisted=" + std::to_string(unlisted) + "\r\n\r\n";
    for (std::size_t i = 0; i < listed; ++i) {
        const LockedClient& client = clients[i];
        text += AddressText(client.address);
        text += '\t';
        text += RuleName(client.rule);
        text += '\t';
        for (const char c : client.page) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte <= 0x20 || byte >= 0x7f || c == '%') {
                text += '%';
                text += kHex[byte >> 4];
                text += kHex[byte & 15];
            } else {
                text += c;
            }
        }
        text += '\t';
        // Seconds left, rounded up, as Retry-After tells the client.
        text += std::to_string(std::max<std::int64_t>(1, (client.until - nowMillis + 999) / 1000));
        text += "\r\n";
    }
    return text;
}

}  // namespace defense::host
