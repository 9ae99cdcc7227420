#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "defense/LockRegistry.h"

// The clients locked now, published by the web server's parent beside the figures file so that the
// console lists them without a request to the (possibly flooded) server. ASCII, CR LF: header lines
// `Key=value`, an empty line, then one client a line, tab-separated: address, rule (the settings
// key whose limit it crossed), page (bytes outside printable ASCII, "%" and tab as %XX), seconds left.
namespace defense::host {

/// The entries the file lists at most; the rest are counted in `Unlisted`.
inline constexpr std::size_t kMaxListedClients = 16384;

struct LockedListHeader {
    std::int64_t serverPid = 0;
    std::int64_t updatedAt = 0;   ///< unix seconds
    std::uint64_t lockedNow = 0;  ///< what the counting store counts as locked now
};

/// The settings key whose limit `rule` enforces, as the list names it.
const char* RuleName(Rule rule);

std::string FormatLockedList(const LockedListHeader& header, const std::vector<LockedClient>& clients,
                             std::int64_t nowMillis);

}  // namespace defense::host
