#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Failure.h"

namespace platform {

/// A network adapter that is up and has an IP address.
struct NetworkAdapter {
    std::string name;
    /// The hardware address; absent when the adapter has none or it cannot be read.
    std::optional<std::array<std::uint8_t, 6>> hardwareAddress;
};

/// The adapters that are up with an IP address, loopback excluded, in the system's order; a
/// failure when the system's list cannot be read.
common::Result<std::vector<NetworkAdapter>> ListIpEnabledAdapters();

}  // namespace platform
