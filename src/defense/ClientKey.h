#pragma once

#include <string>

#include "defense/CounterStore.h"

// The key a client is counted and locked under, and how the list of locked clients names it.
namespace defense {

/// IPv4 per address, IPv6 per prefix of `ipv6Bits` bits (one subscriber holds a whole /64 or more
/// and could take a fresh address for every request). An address in 0100::/8, reserved and never
/// a client's, is folded into one key that no pass or block key (Pass.h) can equal.
ClientAddress CountingKey(const ClientAddress& address, int ipv6Bits);

/// Pass and block keys stand for no address of their own (Pass.h): the list cannot name them.
bool IsAddressKey(const ClientAddress& key);

/// A counting key as the administrator reads it: dotted IPv4, or the IPv6 prefix with its length
/// ("2001:db8:1::/48"; a whole address of 128 bits without one).
std::string KeyText(const ClientAddress& key, int ipv6Bits);

}  // namespace defense
