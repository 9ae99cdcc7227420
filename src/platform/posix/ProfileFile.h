#pragma once

#include <cstddef>
#include <string>

#include "common/Failure.h"
#include "platform/ProfileText.h"

// The configuration file as the profile functions see it: read without following a link, without
// blocking and with a bound; written back in the encoding it came in.
namespace platform {

/// The largest file read or written: far beyond any real configuration, and a bound on what a
/// hostile file can make the console hold in memory.
inline constexpr std::size_t kProfileFileMaxBytes = 16 * 1024 * 1024;

struct ProfileFile {
    enum class Form { Ansi, Utf16Le, Utf16Be };

    bool exists = false;
    Form form = Form::Ansi;
    std::string text;  // code page 936 bytes for an ANSI file; UTF-8 for a UTF-16 file, mark removed

    TextEncoding Encoding() const { return form == Form::Ansi ? TextEncoding::Cp936 : TextEncoding::Utf8; }
};

/// The file at `path`: a missing file is an empty one that does not exist; a link, anything but a
/// regular file, a file with another name (a hard link), a file larger than the bound or one that
/// cannot be read is a failure that says so.
common::Result<ProfileFile> LoadProfileFile(const std::string& path);

/// The bytes of the file for `text` in the file's form (UTF-16 with its byte-order mark).
std::string EncodeProfileFile(const ProfileFile& file, std::string_view text);

}  // namespace platform
