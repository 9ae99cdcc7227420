#include "defense/Pass.h"

#include <nettle/hmac.h>

#include <cstring>

namespace defense {
namespace {

// SipHash-2-4 of four words under `key`: the full-strength variant, since the name it gives the
// passes issued to a client must not be guessable without the secret.
std::uint64_t Sip24(const HashKey& key, const std::array<std::uint64_t, 4>& words) {
    sip::SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
                    key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
    for (const std::uint64_t m : words) {
        s.v3 ^= m;
        s.Round();
        s.Round();
        s.v0 ^= m;
    }
    const std::uint64_t last = std::uint64_t{32} << 56;
    s.v3 ^= last;
    s.Round();
    s.Round();
    s.v0 ^= last;
    s.v2 ^= 0xff;
    s.Round();
    s.Round();
    s.Round();
    s.Round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t Word(const std::uint8_t* bytes) {
    return sip::LoadLittle(bytes, 8);
}

struct Tag {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};

void PutLittle(std::uint64_t value, std::uint8_t* out) {
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// HMAC-SHA256 of the 32 bytes (prefix, time, id), cut to its first 128 bits.
Tag TagOf(const PassSecret& secret, const ClientAddress& prefix, std::uint64_t time, std::uint64_t id) {
    std::uint8_t message[32];
    std::memcpy(message, prefix.bytes.data(), 16);
    PutLittle(time, message + 16);
    PutLittle(id, message + 24);
    hmac_sha256_ctx context;
    hmac_sha256_set_key(&context, secret.tagKey.size(), secret.tagKey.data());
    hmac_sha256_update(&context, sizeof message, message);
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    hmac_sha256_digest(&context, sizeof digest, digest);
    return {Word(digest), Word(digest + 8)};
}

constexpr char kHex[] = "0123456789abcdef";

void PutHex(std::uint64_t value, char* out) {
    for (int i = 15; i >= 0; --i) {
        out[i] = kHex[value & 0xf];
        value >>= 4;
    }
}

// Sixteen lower-case hex digits; false for anything else (upper case too: one spelling per pass).
bool GetHex(const char* text, std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < 16; ++i) {
        const char c = text[i];
        std::uint64_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint64_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint64_t>(c - 'a' + 10);
        } else {
            return false;
        }
        value = value << 4 | digit;
    }
    return true;
}

HashKey KeyAt(const std::array<unsigned char, PassSecret::kBytes>& bytes, std::size_t at) {
    return {sip::LoadLittle(bytes.data() + at, 8), sip::LoadLittle(bytes.data() + at + 8, 8)};
}

}  // namespace

PassSecret PassSecret::FromBytes(const std::array<unsigned char, kBytes>& bytes) {
    PassSecret secret{};
    std::memcpy(secret.tagKey.data(), bytes.data(), secret.tagKey.size());
    secret.ids = KeyAt(bytes, secret.tagKey.size());
    return secret;
}

PassText MakePass(const PassSecret& secret, const ClientAddress& prefix, std::int64_t unixSeconds,
                  std::uint64_t id) {
    const auto time = static_cast<std::uint64_t>(unixSeconds);
    const Tag tag = TagOf(secret, prefix, time, id);
    PassText text{};
    PutHex(time, text.data());
    PutHex(id, text.data() + 16);
    PutHex(tag.low, text.data() + 32);
    PutHex(tag.high, text.data() + 48);
    return text;
}

std::optional<ClientAddress> CheckPass(const PassSecret& secret, std::string_view text,
                                       const ClientAddress& prefix, std::int64_t unixSeconds,
                                       std::uint32_t lifetime) {
    std::uint64_t time = 0;
    std::uint64_t id = 0;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    if (text.size() != kPassTextSize || !GetHex(text.data(), time) || !GetHex(text.data() + 16, id) ||
        !GetHex(text.data() + 32, low) || !GetHex(text.data() + 48, high)) {
        return std::nullopt;
    }
    const auto issued = static_cast<std::int64_t>(time);
    if (issued < 0 || issued > unixSeconds + kPassClockSkew || unixSeconds - issued >= lifetime) {
        return std::nullopt;
    }
    const Tag tag = TagOf(secret, prefix, time, id);
    // Compared without an early exit, so the time taken tells nothing of how much matched.
    if (((tag.low ^ low) | (tag.high ^ high)) != 0) {
        return std::nullopt;
    }
    // The tag is unique to the pass and unknown without the secret: it names the holder's count.
    ClientAddress key;
    key.bytes[0] = 0x01;
    key.bytes[1] = static_cast<std::uint8_t>(KeyKind::Pass);
    std::memcpy(key.bytes.data() + 2, &tag.low, 8);
    std::memcpy(key.bytes.data() + 10, &tag.high, 6);
    return key;
}

namespace {

struct Remembered {
    std::array<std::uint64_t, kPassTextSize / 8> text{};
    ClientAddress prefix;
    HashKey secret;
    std::int64_t issued = 0;
    ClientAddress key;
    bool used = false;
};

// What a remembered pass keeps of the secret it was checked under: the first half of the tag key.
HashKey TagKeyWords(const PassSecret& secret) {
    return {sip::LoadLittle(secret.tagKey.data(), 8), sip::LoadLittle(secret.tagKey.data() + 8, 8)};
}

// Direct-mapped by the tag's last digits, which are random: 64 passes per thread (7.7 KiB).
constexpr std::size_t kRemembered = 64;
thread_local std::array<Remembered, kRemembered> remembered;

}  // namespace

std::optional<ClientAddress> CheckPassRemembered(const PassSecret& secret, std::string_view text,
                                                 const ClientAddress& prefix, std::int64_t unixSeconds,
                                                 std::uint32_t lifetime) {
    if (text.size() != kPassTextSize) {
        return std::nullopt;
    }
    std::array<std::uint64_t, kPassTextSize / 8> words;
    std::memcpy(words.data(), text.data(), kPassTextSize);
    Remembered& slot = remembered[(words.back() * 0x9e3779b97f4a7c15ULL) >> 58];
    // Word by word without an early exit: inlined, where a call to memcmp would cost more.
    const HashKey tagKey = TagKeyWords(secret);
    std::uint64_t differ = (slot.secret.k0 ^ tagKey.k0) | (slot.secret.k1 ^ tagKey.k1);
    for (std::size_t i = 0; i < words.size(); ++i) {
        differ |= slot.text[i] ^ words[i];
    }
    if (slot.used && differ == 0 && slot.prefix == prefix) {
        if (slot.issued > unixSeconds + kPassClockSkew || unixSeconds - slot.issued >= lifetime) {
            return std::nullopt;
        }
        return slot.key;
    }
    const auto key = CheckPass(secret, text, prefix, unixSeconds, lifetime);
    if (key) {
        slot.text = words;
        slot.prefix = prefix;
        slot.secret = tagKey;
        std::uint64_t time = 0;
        for (std::size_t i = 0; i < 16; ++i) {
            const char c = text[i];
            time = time << 4 | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        slot.issued = static_cast<std::int64_t>(time);
        slot.key = *key;
        slot.used = true;
    }
    return key;
}

ClientAddress SyntheticKey(KeyKind kind, const ClientAddress& address, int bits) {
    ClientAddress key;
    key.bytes[0] = 0x01;
    key.bytes[1] = static_cast<std::uint8_t>(kind);
    const auto whole = static_cast<std::size_t>(bits / 8);
    std::memcpy(key.bytes.data() + 2, address.bytes.data(), std::min<std::size_t>(whole, 14));
    if (bits % 8 != 0 && whole < 14) {
        key.bytes[2 + whole] = static_cast<std::uint8_t>(address.bytes[whole] & (0xff00 >> (bits % 8)));
    }
    return key;
}

ClientAddress IssuesKey(const PassSecret& secret, const ClientAddress& counted) {
    // A counted key may use all 16 bytes (an IPv6 address counted alone): its keyed hash names it.
    const std::array<std::uint64_t, 4> words{Word(counted.bytes.data()), Word(counted.bytes.data() + 8), 0,
                                             0};
    const std::uint64_t hash = Sip24(secret.ids, words);
    ClientAddress key;
    key.bytes[0] = 0x01;
    key.bytes[1] = static_cast<std::uint8_t>(KeyKind::Issues);
    std::memcpy(key.bytes.data() + 2, &hash, 8);
    return key;
}

std::string_view CookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const auto semicolon = header.find(';');
        std::string_view pair = header.substr(0, semicolon);
        header = semicolon == std::string_view::npos ? std::string_view{} : header.substr(semicolon + 1);
        while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) {
            pair.remove_prefix(1);
        }
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
            std::string_view value = pair.substr(name.size() + 1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
                value.remove_suffix(1);
            }
            return value;
        }
    }
    return {};
}

}  // namespace defense
