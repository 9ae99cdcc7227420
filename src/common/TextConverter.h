#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

/// Converts text between two of the system's character encodings, named as the system names them
/// ("UTF-8", "CP936", "UTF-16LE", "UTF-16BE"). It keeps state between calls: one per thread.
/// The platform backend implements it (platform/posix/TextConverter.cpp).
class TextConverter {
public:
    /// How much input one step that cannot be converted passes over.
    enum class Skip { Byte, Utf8Sequence, Utf16Unit };

    TextConverter(const char* to, const char* from);
    ~TextConverter();
    TextConverter(const TextConverter&) = delete;
    TextConverter& operator=(const TextConverter&) = delete;

    /// False when the system cannot convert between the two encodings; nothing converts then.
    bool Ready() const;

    /// All of `in` converted. Each piece that cannot be converted (a byte, one UTF-8 sequence or
    /// one 16-bit unit, as `skip` says) is passed over and `replacement` written in its place.
    std::string ConvertAll(std::string_view in, std::string_view replacement, Skip skip);

    /// The bytes `in` converts to as one piece; nothing when any part of it cannot be converted.
    std::optional<std::string> ConvertExactly(std::string_view in);

private:
    void* descriptor_;
};

}  // namespace common
