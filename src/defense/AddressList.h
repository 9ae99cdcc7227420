#pragma once

#include <cstring>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "defense/CounterStore.h"

namespace defense {

/// Reads a client address: dotted IPv4 or IPv6 text (with an embedded IPv4 tail, a "%zone"
/// suffix ignored, surrounding blanks ignored); IPv4 comes back mapped to ::ffff:a.b.c.d.
std::optional<ClientAddress> ParseAddress(std::string_view text);

/// The IPv4 address `v4` (in network order) in the form the lists and stores keep: ::ffff:a.b.c.d.
inline ClientAddress MappedV4(const std::array<std::uint8_t, 4>& v4) {
    ClientAddress a;
    a.bytes[10] = 0xff;
    a.bytes[11] = 0xff;
    std::memcpy(a.bytes.data() + 12, v4.data(), v4.size());
    return a;
}

/// Whether `address` is an IPv4 address (mapped to ::ffff:a.b.c.d).
inline bool IsV4Mapped(const ClientAddress& address) {
    static constexpr std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address.bytes.data(), kPrefix, sizeof kPrefix) == 0;
}

/// A set of addresses compiled from list entries into sorted, merged ranges: a lookup is a
/// binary search, no text is parsed per request.
class AddressList {
public:
    struct Range {
        ClientAddress first;
        ClientAddress last;
    };

    /// Adds one entry: a single address ("192.0.2.7", "2001:db8::1"), a CIDR block
    /// ("192.0.2.0/24", "2001:db8::/32"), a wildcard ("192.0.2.*", "192.0.*.*") or a range
    /// ("192.0.2.10-192.0.2.20", "192.0.2.10-20"). False, and nothing added, for any other text.
    bool Add(std::string_view entry);

    /// Sorts and merges the ranges; call once after the last Add.
    void Compile();

    /// An empty list (the usual case of most lists) is answered without a call.
    bool Contains(const ClientAddress& address) const { return !ranges_.empty() && Search(address); }
    bool Empty() const { return ranges_.empty(); }
    const std::vector<Range>& Ranges() const { return ranges_; }

private:
    bool Search(const ClientAddress& address) const;

    std::vector<Range> ranges_;
};

}  // namespace defense
