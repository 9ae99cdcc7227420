#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "defense/LockRegistry.h"

// The clients locked now, published by the web server's parent beside the figures file so that the
// console lists them without a request to the (possibly flooded) server (the file's format is
// formats/LockedListText.h).
namespace defense::host {

/// The entries the file lists at most; the rest are counted in `Unlisted`.
inline constexpr std::size_t kMaxListedClients = 16384;

struct LockedListHeader {
    std::int64_t serverPid = 0;
    std::int64_t updatedAt = 0;   ///< unix seconds
    std::uint64_t lockedNow = 0;  ///< what the counting store counts as locked now
};

/// The settings key whose limit `rule` enforces, as the list names it.
std::string_view RuleName(Rule rule);

/// The file's text; IPv6 clients are named by their prefix of `ipv6Bits` bits.
std::string FormatLockedList(const LockedListHeader& header, const std::vector<LockedClient>& clients,
                             std::int64_t nowMillis, int ipv6Bits);

}  // namespace defense::host
