/*
 * Lists the interfaces that are up, not loopback and hold an IPv4 or IPv6 address, each with its
 * hardware address when a 6-byte link-layer address is given. One pass over the getifaddrs list
 * adds adapters in first-seen order and notes the names that carry an IP address; a second step
 * drops the adapters that were never noted.
 */
#include "platform/NetworkAdapters.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

NetworkAdapter* Find(std::vector<NetworkAdapter>& adapters, const char* name) {
    const auto found = std::find_if(adapters.begin(), adapters.end(),
                                    [name](const NetworkAdapter& a) { return a.name == name; });
    // The pointer points into the vector, so it holds only until the next emplace_back; the caller
    // uses it within one entry.
    return found == adapters.end() ? nullptr : &*found;
}

}  // namespace

common::Result<std::vector<NetworkAdapter>> ListIpEnabledAdapters() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return common::Failure{std::string("getifaddrs: ") + std::strerror(errno)};
    }
    // The list holds one entry per address, the link-layer entries (in interface order) first.
    // An adapter takes its place from its first entry and counts when it has an IP address.
    std::vector<NetworkAdapter> adapters;
    std::vector<std::string> withAddress;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr || (entry->ifa_flags & IFF_UP) == 0 ||
            (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        NetworkAdapter* adapter = Find(adapters, entry->ifa_name);
        if (adapter == nullptr) {
            adapter = &adapters.emplace_back(NetworkAdapter{entry->ifa_name, std::nullopt});
        }
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            // A link address of any other length leaves hardwareAddress empty.
            if (link->sll_halen == 6) {
                std::array<std::uint8_t, 6> bytes{};
                std::copy_n(link->sll_addr, 6, bytes.begin());
                adapter->hardwareAddress = bytes;
            }
        } else if (family == AF_INET || family == AF_INET6) {
            withAddress.emplace_back(entry->ifa_name);
        }
    }
    freeifaddrs(list);
    // A name is noted once per IP address, and an adapter stays when any entry with an address
    // named it.
    std::erase_if(adapters, [&withAddress](const NetworkAdapter& a) {
        return std::find(withAddress.begin(), withAddress.end(), a.name) == withAddress.end();
    });
    return adapters;
}

}  // namespace platform
