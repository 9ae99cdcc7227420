#pragma once

#include <cstddef>
#include <cstdint>

namespace defense {

/// A 128-bit secret chosen when a table is laid out.
struct HashKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

/// SipHash-1-3 of `size` bytes under `key`: without the key, nobody can choose inputs that
/// collide, so a flood cannot aim its addresses at one bucket of a table.
std::uint64_t KeyedHash(const HashKey& key, const void* data, std::size_t size);

}  // namespace defense
