#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace defense {

/// A 128-bit secret chosen when a table is laid out.
struct HashKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

namespace sip {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void Round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void Compress(std::uint64_t m) {
        v3 ^= m;
        Round();
        v0 ^= m;
    }
};

// Up to eight bytes as a little-endian word. A whole word is one load (this runs per request).
inline std::uint64_t LoadLittle(const unsigned char* bytes, std::size_t size) {
    std::uint64_t value = 0;
    if (size == 8) {
        std::memcpy(&value, bytes, 8);
        if constexpr (std::endian::native == std::endian::big) {
            value = __builtin_bswap64(value);
        }
        return value;
    }
    for (std::size_t i = 0; i < size; ++i) {
        value |= std::uint64_t{bytes[i]} << (8 * i);
    }
    return value;
}

}  // namespace sip

/// SipHash-1-3 of `size` bytes under `key`: without the key, nobody can choose inputs that
/// collide, so a flood cannot aim its addresses at one bucket of a table. Inline: a table hashes
/// a 16-byte address per request, and a size known where it is called unrolls the loop.
inline std::uint64_t KeyedHash(const HashKey& key, const void* data, std::size_t size) {
    sip::SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
                    key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t whole = size / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        s.Compress(sip::LoadLittle(bytes + i, 8));
    }
    s.Compress((std::uint64_t{size & 0xff} << 56) | sip::LoadLittle(bytes + whole, size - whole));
    s.v2 ^= 0xff;
    s.Round();
    s.Round();
    s.Round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace defense
