#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "defense/Verdict.h"

// The requests every process of the server decided, by outcome and rule, for the metrics; the
// server's module keeps them in memory its processes share.
namespace defense::host {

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

    /// Counts one request the engine decided.
    void Count(const Verdict& verdict) {
        Count(verdict.rule, verdict.wouldRefuse              ? Outcome::WouldRefuse
                            : verdict.action == Action::Pass ? Outcome::Passed
                                                             : Outcome::Refused);
        if (verdict.nearLimit) {
            nearLimit.fetch_add(1, std::memory_order_relaxed);
        }
    }
};

}  // namespace defense::host
