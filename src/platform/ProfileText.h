#pragma once

#include <optional>
#include <string>
#include <string_view>

// The text of a profile (INI) file, read and edited one key at a time as the Windows profile-string
// functions do. Pure text work: the file itself is read and written elsewhere.
namespace platform {

/// How the characters of a profile text are encoded: code page 936 for files without a byte-order
/// mark, UTF-8 for the text of a UTF-16 file after decoding.
enum class TextEncoding { Cp936, Utf8 };

/// The value of `key` in `section` (names in the text's encoding): blanks around it removed and
/// one pair of matching enclosing quotes dropped; nothing when the section or key is missing.
std::optional<std::string> FindProfileValue(std::string_view text, TextEncoding encoding,
                                            std::string_view section, std::string_view key);

/// The text with `key=value` stored in `section`: the key's line replaced (keeping the file's
/// spelling of the key and its line break), else a new line after the section's last key line,
/// else a new section at the end. Every other byte stays as it was. `section` and `key` must not
/// be blank; `value` holds no line break.
std::string StoreProfileValue(std::string_view text, TextEncoding encoding, std::string_view section,
                              std::string_view key, std::string_view value);

}  // namespace platform
