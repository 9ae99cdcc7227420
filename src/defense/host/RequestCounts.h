#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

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

/// One worker's counts, on cache lines of its own: a count that every worker shares passes its
/// line between the processors at each request. The metrics add the slots up.
struct alignas(64) RequestCountSlot {
    RequestCounts counts;
    /// Bytes of every answer's body this worker sent: the module's own count, whatever the
    /// server's status module is set to count.
    std::atomic<std::uint64_t> bytesSent{0};
};
/// Workers beyond this many share slots (still counted exactly, only no longer apart).
inline constexpr std::size_t kRequestCountSlots = 64;

/// Adds every slot's counts into `total`.
inline void AddUp(std::span<const RequestCountSlot> slots, RequestCounts& total) {
    for (const RequestCountSlot& slot : slots) {
        for (std::size_t rule = 0; rule < kRuleCount; ++rule) {
            for (std::size_t outcome = 0; outcome < kOutcomes; ++outcome) {
                total.byRule[rule][outcome].fetch_add(
                    slot.counts.byRule[rule][outcome].load(std::memory_order_relaxed),
                    std::memory_order_relaxed);
            }
        }
        total.nearLimit.fetch_add(slot.counts.nearLimit.load(std::memory_order_relaxed),
                                  std::memory_order_relaxed);
    }
}

/// Every slot's bytes sent.
inline std::uint64_t BytesSent(std::span<const RequestCountSlot> slots) {
    std::uint64_t total = 0;
    for (const RequestCountSlot& slot : slots) {
        total += slot.bytesSent.load(std::memory_order_relaxed);
    }
    return total;
}

}  // namespace defense::host
