#include "defense/TextMatch.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace defense {

namespace {

#if defined(__SSE2__)
// Which of the 16 bytes at `at` are `lower` once OR-ed with `fold` (0x20 folds a capital letter
// onto its small one; 0 compares exactly).
unsigned FirstLetters(const char* at, __m128i fold, __m128i lower) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(chunk, fold), lower)));
}

// Whether the 16 bytes at `at` hold a '%', or a '/' followed within them by '/' or '.'.
bool HasUnplain(const char* at) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i slashes = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('/'));
    const auto escapes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('%'))));
    const auto slashAt = static_cast<unsigned>(_mm_movemask_epi8(slashes));
    const auto slashOrDotAt = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(slashes, _mm_cmpeq_epi8(chunk, _mm_set1_epi8('.')))));
    return (escapes | (slashAt & (slashOrDotAt >> 1))) != 0;
}
#endif

}  // namespace

bool IsPlainPath(std::string_view path) {
#if defined(__SSE2__)
    // Chunks of 16 a step of 15 apart, so that the byte after each slash but the path's last is in
    // the slash's chunk; the last chunk ends with the path. A short path is copied into one.
    if (path.size() < 16) {
        char chunk[16] = {};
        std::memcpy(chunk, path.data(), path.size());
        return !HasUnplain(chunk);
    }
    for (std::size_t at = 0;; at += 15) {
        const bool tail = at + 16 >= path.size();
        if (HasUnplain(path.data() + (tail ? path.size() - 16 : at))) {
            return false;
        }
        if (tail) {
            return true;
        }
    }
#else
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' ||
            (path[i] == '/' && i + 1 < path.size() && (path[i + 1] == '/' || path[i + 1] == '.'))) {
            return false;
        }
    }
    return true;
#endif
}

bool ContainsNoCase(std::string_view text, std::string_view lowerNeedle) {
    if (lowerNeedle.empty()) {
        return true;
    }
    if (text.size() < lowerNeedle.size()) {
        return false;
    }
    // One pass finds the candidates for the first letter in either case, 16 bytes at a time: a
    // user agent is checked against every crawler signature on every request.
    const char lower = lowerNeedle.front();
    const char fold = lower >= 'a' && lower <= 'z' ? '\x20' : '\0';
    const std::string_view rest = lowerNeedle.substr(1);
    const std::size_t last = text.size() - lowerNeedle.size();  // the last place it may start
    const char* const start = text.data();
#if defined(__SSE2__)
    // Whole chunks, then the text's last 16 bytes with the places already seen masked off; a text
    // shorter than a chunk is copied into one (the bytes after it lie past `last`).
    const __m128i folds = _mm_set1_epi8(fold);
    const __m128i lowers = _mm_set1_epi8(lower);
    const bool isShort = text.size() < 16;
    char shortText[16] = {};
    if (isShort) {
        std::memcpy(shortText, start, text.size());
    }
    for (std::size_t at = 0;; at += 15) {
        const bool tail = isShort || at + 16 >= text.size();
        const std::size_t base = isShort ? 0 : tail ? text.size() - 16 : at;
        const char* const chunk = isShort ? shortText : start + base;
        for (unsigned mask = FirstLetters(chunk, folds, lowers) >> (at - base) << (at - base); mask != 0;
             mask &= mask - 1) {
            const std::size_t pos = base + static_cast<std::size_t>(std::countr_zero(mask));
            if (pos > last) {
                return false;
            }
            if (StartsWithNoCase(text.substr(pos + 1), rest)) {
                return true;
            }
        }
        if (tail) {
            return false;
        }
    }
#else
    for (std::size_t at = 0; at <= last; ++at) {
        if ((start[at] | fold) == lower && StartsWithNoCase(text.substr(at + 1), rest)) {
            return true;
        }
    }
#endif
    return false;
}

}  // namespace defense
