#include "defense/ClientKey.h"

#include <arpa/inet.h>

#include <algorithm>

#include "defense/AddressList.h"

namespace defense {

ClientAddress CountingKey(const ClientAddress& address, int ipv6Bits) {
    if (IsV4Mapped(address)) {
        return address;
    }
    ClientAddress key;
    if (address.bytes[0] == 0x01) {
        key.bytes[0] = 0x01;
        return key;
    }
    const int bits = std::clamp(ipv6Bits, 0, 128);
    const auto whole = static_cast<std::size_t>(bits / 8);
    std::copy_n(address.bytes.begin(), whole, key.bytes.begin());
    if (whole < key.bytes.size() && bits % 8 != 0) {
        key.bytes[whole] = static_cast<std::uint8_t>(address.bytes[whole] & (0xff00 >> (bits % 8)));
    }
    return key;
}

bool IsAddressKey(const ClientAddress& key) {
    return IsV4Mapped(key) || key.bytes[0] != 0x01;
}

std::string KeyText(const ClientAddress& key, int ipv6Bits) {
    char text[INET6_ADDRSTRLEN] = {};
    if (IsV4Mapped(key)) {
        ::inet_ntop(AF_INET, key.bytes.data() + 12, text, sizeof text);
        return text;
    }
    ::inet_ntop(AF_INET6, key.bytes.data(), text, sizeof text);
    return ipv6Bits >= 128 ? std::string(text) : std::string(text) + "/" + std::to_string(ipv6Bits);
}

}  // namespace defense
