/*
 * Decodes code page 936 through tables built once, on first use, by asking the system converter
 * about every high single byte and every lead/trail pair, so the answers agree with Cp936ToUtf8.
 * DecodeCp936Char reads one character forward. Cp936CharStart walks back to a safe boundary and
 * decodes forward from it. UnencodableCharacters decodes UTF-8 by hand and tests each code point
 * against the set of characters the tables can produce.
 */
#include "common/Cp936.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <memory>
#include <unordered_set>

#include "common/TextConverter.h"

namespace common {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Every double-byte character of the code page, indexed by its two bytes; 0 where the pair is no
// character. Built once from the system's converter, so it agrees with Cp936ToUtf8.
class DoubleByteTable {
public:
    // Both 65536-entry tables sit on the heap (128 KiB and 8 KiB). ASCII is always encodable; if
    // the converter cannot open, every non-ASCII lookup gives 0.
    DoubleByteTable()
        : codes_(std::make_unique<std::array<char16_t, 65536>>()),
          encodable_(std::make_unique<std::bitset<65536>>()) {
        codes_->fill(0);
        for (unsigned c = 0; c < 0x80; ++c) {
            encodable_->set(c);
        }
        common::TextConverter converter("UTF-16LE", "CP936");
        if (!converter.Ready()) {
            return;
        }
        for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
            const char single = static_cast<char>(lead);
            single_[lead - 0x80] = Convert(converter, std::string_view(&single, 1));
            if (single_[lead - 0x80] != 0) {
                encodable_->set(single_[lead - 0x80]);
            }
            // Trail bytes run 0x40 to 0xFE; pairs outside that range stay 0, so Pair reports them
            // as no character.
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                const char16_t code = Convert(converter, std::string_view(pair, 2));
                (*codes_)[lead << 8 | trail] = code;
                if (code != 0) {
                    encodable_->set(code);
                }
            }
        }
    }

    char16_t Pair(unsigned char lead, unsigned char trail) const { return (*codes_)[lead << 8 | trail]; }
    char16_t Single(unsigned char byte) const { return byte < 0x80 ? byte : single_[byte - 0x80]; }
    // Whether some byte sequence of the code page decodes to the character.
    bool Encodable(char32_t code) const { return code < 0x10000 && encodable_->test(code); }

private:
    // The one UTF-16 unit the bytes make, or 0 when they are not exactly one character.
    static char16_t Convert(common::TextConverter& converter, std::string_view bytes) {
        const auto out = converter.ConvertExactly(bytes);
        // UTF-16LE output of exactly two bytes is one BMP unit; a surrogate pair (four bytes) or a
        // failed conversion gives 0.
        if (!out || out->size() != 2) {
            return 0;
        }
        return static_cast<char16_t>(static_cast<unsigned char>((*out)[0]) |
                                     static_cast<unsigned char>((*out)[1]) << 8);
    }

    std::unique_ptr<std::array<char16_t, 65536>> codes_;
    std::unique_ptr<std::bitset<65536>> encodable_;
    std::array<char16_t, 128> single_{};
};

const DoubleByteTable& Table() {
    static const DoubleByteTable table;
    return table;
}

}  // namespace

Cp936Char DecodeCp936Char(std::string_view bytes, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) {
        return {1, lead};
    }
    const DoubleByteTable& table = Table();
    // A lead byte in the last position, or one whose pair is no character, falls back to its
    // single-byte meaning, else U+FFFD, taking one byte so that decoding picks up again at the
    // next.
    if (pos + 1 < bytes.size()) {
        if (const char16_t code = table.Pair(lead, static_cast<unsigned char>(bytes[pos + 1])); code != 0) {
            return {2, code};
        }
    }
    const char16_t single = table.Single(lead);
    return {1, single != 0 ? single : kReplacement};
}

std::size_t Cp936CharStart(std::string_view bytes, std::size_t pos) {
    if (pos >= bytes.size()) {
        return bytes.size();
    }
    std::size_t start = pos;
    // Bytes at or above 0x40 may be trail bytes, so the walk passes over them. For example, with
    // bytes 41 xx yy, pos 2, and xx yy a pair, the walk reaches 0, 'A' takes one byte, and the
    // pair at 1 covers 2, so 1 is returned.
    while (start > 0 && static_cast<unsigned char>(bytes[start - 1]) >= 0x40) {
        --start;
    }
    while (true) {
        const std::size_t next = start + DecodeCp936Char(bytes, start).length;
        if (next > pos) {
            return start;
        }
        start = next;
    }
}

std::vector<std::string> UnencodableCharacters(std::string_view utf8) {
    std::vector<std::string> found;
    std::unordered_set<char32_t> seen;
    const DoubleByteTable& table = Table();
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[pos]);
        if (lead < 0x80) {
            ++pos;
            continue;
        }
        // The length comes from the lead byte's high bits; a stray continuation byte counts as a
        // one-byte invalid sequence. The mask keeps the payload bits: for a 3-byte lead it is 0x3F
        // >> 2 = 0x0F.
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        char32_t code = lead & (0x3F >> (length - 1));
        std::size_t n = 1;
        while (n < length && pos + n < utf8.size() &&
               (static_cast<unsigned char>(utf8[pos + n]) & 0xC0) == 0x80) {
            code = code << 6 | (static_cast<unsigned char>(utf8[pos + n]) & 0x3F);
            ++n;
        }
        // A truncated or broken sequence counts as U+FFFD and skips only the n bytes read.
        const bool valid = length > 1 && n == length;
        if (!valid) {
            code = 0xFFFD;
        }
        if (!table.Encodable(code) && seen.insert(code).second) {
            found.push_back(valid ? std::string(utf8.substr(pos, n)) : std::string("\xEF\xBF\xBD"));
        }
        pos += n;
    }
    return found;
}

}  // namespace common
