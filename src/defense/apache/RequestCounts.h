#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "defense/Verdict.h"
#include "httpd.h"

// The requests every process of the server decided, by outcome and rule, for the metrics handler.
namespace defense::apache {

enum class Outcome : std::uint8_t { Passed, Refused, WouldRefuse };
inline constexpr std::size_t kOutcomes = 3;

struct RequestCounts {
    std::array<std::array<std::atomic<std::uint64_t>, kOutcomes>, kRuleCount> byRule{};
    /// Requests passed while their address was above 80 % of a limit.
    std::atomic<std::uint64_t> nearLimit{0};

    void Count(Rule rule, Outcome outcome) {
        byRule[static_cast<std::size_t>(rule)][static_cast<std::size_t>(outcome)].fetch_add(
            1, std::memory_order_relaxed);
    }
};

/// The server's counts in a shared block kept across graceful reloads (made in the parent before
/// the children are forked); this process's own when the system refuses the memory.
RequestCounts& ObtainRequestCounts(server_rec* server);

}  // namespace defense::apache
