#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "defense/CounterStore.h"
#include "defense/KeyedHash.h"

// Passes of the challenge: a browser behind a shared address earns one by coming back with the
// cookie it was given, and is then counted on its own. A pass is the issue time, a random id and
// a 128-bit tag, HMAC-SHA256 over (counted prefix, time, id) under the server's secret, so a pass is good
// only for the address (or IPv6 prefix) it was issued to and only until it expires.
//
// The counting store keys everything by 16 bytes. The keys that are no client address (a pass,
// a locked IPv6 block, the tallies behind them) all start with the byte 0x01 and name their kind
// in the second byte: 0100::/8 is reserved (0100::/64 is discard-only), so no client on the
// network has such an address, and CountingKey folds one that claims it into 0100:: (kind 0).
namespace defense {

/// The secret of the passes: the tag's HMAC key, and a key for the counts of passes issued.
struct PassSecret {
    static constexpr std::size_t kBytes = 48;
    std::array<unsigned char, 32> tagKey;
    HashKey ids;

    static PassSecret FromBytes(const std::array<unsigned char, kBytes>& bytes);
};

/// The cookie that carries a pass.
inline constexpr std::string_view kPassCookie = "tesvo_pass";
/// A pass as text: 64 lower-case hex digits (issue time, id, tag; 8, 8 and 16 bytes).
inline constexpr std::size_t kPassTextSize = 64;
using PassText = std::array<char, kPassTextSize>;

/// Clocks of the servers of a farm may differ this much: a pass issued "later" than now by at
/// most this many seconds is still taken.
inline constexpr std::int64_t kPassClockSkew = 60;

/// The kinds of store key that are no address (the second byte of the key).
enum class KeyKind : std::uint8_t {
    Pass = 1,
    Block56 = 2,  ///< the lock of a /56
    Block48 = 3,  ///< the lock of a /48
    Tally56 = 4,  ///< locks of prefixes inside a /56
    Tally48 = 5,  ///< locks of prefixes inside a /48
    Issues = 6,   ///< passes issued to one counted key
};

/// The pass for the counted key `prefix`, issued at `unixSeconds` with id `id`.
PassText MakePass(const PassSecret& secret, const ClientAddress& prefix, std::int64_t unixSeconds,
                  std::uint64_t id);

/// The store key the holder of `text` is counted under, when `text` is a pass made with
/// `secret` for `prefix`, issued less than `lifetime` seconds before `unixSeconds`; nothing for
/// anything else (malformed, forged, expired, another address's).
std::optional<ClientAddress> CheckPass(const PassSecret& secret, std::string_view text,
                                       const ClientAddress& prefix, std::int64_t unixSeconds,
                                       std::uint32_t lifetime);

/// The same, remembering in each thread the passes it has checked: a browser sends its pass with
/// every request, and checking the tag again would cost as much as the rest of the decision. Only
/// the very text checked for the very prefix under the very secret is taken from memory; its age
/// is checked every time.
std::optional<ClientAddress> CheckPassRemembered(const PassSecret& secret, std::string_view text,
                                                 const ClientAddress& prefix, std::int64_t unixSeconds,
                                                 std::uint32_t lifetime);

/// A key of `kind` for the first `bits` bits of `address` (bits up to 112).
ClientAddress SyntheticKey(KeyKind kind, const ClientAddress& address, int bits);

/// The key under which the passes issued to the counted key `counted` are counted.
ClientAddress IssuesKey(const PassSecret& secret, const ClientAddress& counted);

/// The value of the cookie `name` in a Cookie header ("a=1; tesvo_pass=..."), empty when absent.
std::string_view CookieValue(std::string_view header, std::string_view name);

}  // namespace defense
