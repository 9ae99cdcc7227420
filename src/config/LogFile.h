#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/Failure.h"
#include "platform/FileWrite.h"

// The defense log as a whole: read as the file's bytes, written back in one piece. Texts are the
// file's own bytes (code page 936), so bytes that are not valid in the code page survive a load and
// a save unchanged.
namespace config {

/// How much of the log the console reads. The module stops writing at 100 MiB, so a genuine log
/// always fits; a larger file (a sparse one of many gigabytes, made by the web server's account,
/// which may write the log folder) is read only this far, so it cannot take the console's memory.
inline constexpr std::uint64_t kLogReadLimit = 101ull << 20;

/// Reads a file's bytes step by step, so that the window can run between the steps, into one
/// buffer that the caller indexes where the bytes lie.
class LogFileReader {
public:
    /// An absent file reads as nothing. Only a regular file is read, never through a link, and only
    /// as far as it reached when it was opened and at most `limit` bytes: records written later are
    /// not part of the read, and a file that grows without end cannot make it go on for ever.
    explicit LogFileReader(const std::string& path, std::uint64_t limit = kLogReadLimit);

    /// Appends about `bytes` more of the file to `buffer`. False once the end of the read (or a
    /// read failure) has been reached; what was read before stays in `buffer`.
    bool ReadSome(std::string& buffer, std::size_t bytes = 1 << 20);

    /// The file's size when the read began.
    std::uint64_t FileSize() const { return fileSize_; }
    /// The bytes the read takes: the file's size, or the limit when the file is larger.
    std::size_t ReadSize() const { return readSize_; }
    /// True when the file is larger than the limit, so the read leaves its end out.
    bool Cut() const { return fileSize_ > readSize_; }

    /// Why a file that exists could not be read (whole), if it could not.
    const std::optional<common::Failure>& Failure() const { return failure_; }
    /// The file as it was opened; nothing when there was none to read.
    const std::optional<platform::FileStamp>& Stamp() const { return stamp_; }

private:
    std::optional<platform::RegularFile> file_;
    std::optional<common::Failure> failure_;
    std::optional<platform::FileStamp> stamp_;
    std::uint64_t fileSize_ = 0;
    std::size_t readSize_ = 0;
    std::size_t bytesRead_ = 0;
};

/// Writes the text to the file: at its end when `append` is true, else in place of the whole file
/// (atomically). A missing file is created. A text that does not end in a line break gets CR LF, so
/// that the records the filter appends later start on a line of their own.
common::Status WriteTextFile(const std::string& path, std::string_view text, bool append);

/// Empties the file in place (a missing file is created), so that a writer that keeps it open
/// loses nothing it writes afterwards.
common::Status EmptyTextFile(const std::string& path);

}  // namespace config
