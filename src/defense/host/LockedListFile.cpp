/*
 * Renders the locked clients as the list file's text. The header counts the store's locks beyond
 * those listed, and each listed client becomes one entry with its key, rule name, page and seconds
 * left.
 */
#include "defense/host/LockedListFile.h"

#include <algorithm>

#include "defense/ClientKey.h"
#include "formats/LockedListText.h"
#include "formats/SettingsFormat.h"

namespace defense::host {

std::string_view RuleName(Rule rule) {
    switch (rule) {
        case Rule::PageRate:
            return formats::keys::CCServerPower.name;
        case Rule::InProgress:
            return formats::keys::CCMaxIpHits.name;
        // Rules other than page rate and in-progress have no settings key here and are named
        // "other".
        default:
            return "other";
    }
}

std::string FormatLockedList(const LockedListHeader& header, const std::vector<LockedClient>& clients,
                             std::int64_t nowMillis, int ipv6Bits) {
    const std::size_t listed = std::min(clients.size(), kMaxListedClients);
    formats::LockedList list;
    list.serverPid = header.serverPid;
    list.updatedAt = header.updatedAt;
    // E.g. 20000 locked and 16384 listed give 3616 unlisted; a store count below the list's size
    // gives 0 instead of wrapping.
    list.unlisted = header.lockedNow > listed ? header.lockedNow - listed : 0;
    std::string text = formats::FormatLockedHeader(list, listed);
    text.reserve(text.size() + listed * 96);
    for (std::size_t i = 0; i < listed; ++i) {
        // A lock ending 2500 ms from now shows (2500+999)/1000 = 3 s; one already past still shows
        // 1.
        const LockedClient& client = clients[i];
        // Seconds left, rounded up, as Retry-After tells the client.
        formats::AppendLockedEntry(text, KeyText(client.address, ipv6Bits), RuleName(client.rule),
                                   client.page,
                                   std::max<std::int64_t>(1, (client.until - nowMillis + 999) / 1000));
    }
    return text;
}

}  // namespace defense::host
