#pragma once

#include <cstddef>
#include <cstdint>

// What the structures laid out in a shared memory block (the counting table, the ledger, the
// crawler verdicts) have in common.
namespace defense {

/// Their parts start on a cache line, so that no two processes write one line for unrelated words.
inline constexpr std::size_t kSharedBlockAlignment = 64;

/// The part of `block` a structure may use: from its first cache line on, and how many bytes
/// remain from there. False for no block, or one too small to reach a cache line.
inline bool AlignBlock(void* block, std::size_t bytes, unsigned char*& start, std::size_t& usable) {
    if (block == nullptr) {
        return false;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const std::size_t skip =
        (kSharedBlockAlignment - address % kSharedBlockAlignment) % kSharedBlockAlignment;
    if (bytes < skip) {
        return false;
    }
    start = static_cast<unsigned char*>(block) + skip;
    usable = bytes - skip;
    return true;
}

}  // namespace defense
