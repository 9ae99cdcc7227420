#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/Failure.h"

// The profile-string functions of the configuration file: one key of an INI file read or written
// at a time, with the behaviour of the Windows functions of the same purpose. Section and key names
// are matched as code page 936 text without regard to letter case. Names and values are code page
// 936 bytes; a file that starts with a UTF-16 byte-order mark is read and written as UTF-16.
// The file is never opened through a link, must be a regular file, and is read up to 16 MiB.
namespace platform {

/// A buffer size that never cuts a value: the value comes back whole, however long.
inline constexpr std::size_t kWholeValue = std::numeric_limits<std::size_t>::max();

/// The value of `key` in `section` of the file at `path`, blanks around it removed and one pair
/// of matching enclosing quotes (double or single) dropped; `defaultValue` when the file, the
/// section or the key is missing or unreadable. At most `bufferSize - 1` bytes are returned, and a
/// cut never splits a double-byte character (it ends before the character instead). Pass
/// `kWholeValue` to read the value whole.
std::string ReadProfileString(const std::string& section, const std::string& key,
                              const std::string& defaultValue, std::size_t bufferSize,
                              const std::string& path);

struct ProfileFile;

/// The file read once, for a reader of many keys (the web server's module reads every rule at each
/// load). Values come back whole, as ReadProfileString gives them.
class ProfileValues {
public:
    /// Fails as CheckProfileFile does; a missing file opens with no values.
    static common::Result<ProfileValues> Open(const std::string& path);

    bool FileExists() const;
    /// The value of `key` in `section`; nothing when either is missing.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;

private:
    explicit ProfileValues(std::shared_ptr<const ProfileFile> file) : file_(std::move(file)) {}
    std::shared_ptr<const ProfileFile> file_;
};

/// Whether the file can be read: ok when it is missing or a readable regular file within the
/// bound; otherwise the failure says why (a link, a pipe, too large, ...).
common::Status CheckProfileFile(const std::string& path);

/// Writes `key=value` into `section`: creates the file when missing, appends a missing section at
/// the end, replaces the key's line in place (keeping the file's spelling of the key) or adds it
/// after the last key line of its section; every other byte of the file stays as it was. The new
/// file replaces the old one atomically and keeps its permissions. False when the file could not
/// be read or written; a file that cannot be read is never replaced.
bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& path);

/// The same write; a failure says why, in the system's words.
common::Status StoreProfileString(const std::string& section, const std::string& key,
                                  const std::string& value, const std::string& path);

}  // namespace platform
