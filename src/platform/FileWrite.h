#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/Failure.h"

// Whole-file reads and writes of the system's files (configuration, log). None of them follows a
// link in the file's own name or touches anything but a regular file with no other name (a hard
// link), and none blocks on a FIFO or a device, so a hostile entry in a folder others may write
// never widens what they do. A failure's description is the system's reason in Chinese, in words
// an administrator can act on.
namespace platform {

/// What a file was when it was read: a later write can tell whether it changed since.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

/// A regular file open for reading.
class RegularFile {
public:
    /// Opens the file; a link, a hard-linked file, a FIFO, a device or a folder is refused, without
    /// waiting.
    static common::Result<RegularFile> Open(const std::string& path);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    /// The file as it was opened.
    const FileStamp& Stamp() const { return stamp_; }
    /// Reads up to `size` bytes; 0 at the end of the file.
    common::Result<std::size_t> Read(char* buffer, std::size_t size);

private:
    RegularFile(int fd, FileStamp stamp) : fd_(fd), stamp_(stamp) {}
    int fd_ = -1;
    FileStamp stamp_;
};

/// The file's stamp now, or nothing when it does not exist. Fails for anything but a regular file
/// with no other name.
common::Result<std::optional<FileStamp>> StampOf(const std::string& path);

/// Empties the file in place, so that a writer that keeps it open, or opens it again by name,
/// writes on into the same file. A missing file is created with `newFileMode`.
common::Status EmptyFile(const std::string& path, unsigned newFileMode = 0644);

/// Replaces the file's contents through a temporary file beside it that is renamed over it, so a
/// crash or a full disk never leaves half a file; a crash leaves at most one temporary file per
/// writing process, and the next write removes it. An existing file keeps its permission bits, its
/// extended attributes (its access control list among them) and its owner where the system allows;
/// a file nobody may write stays unwritten, also for the superuser. When the folder refuses a new
/// file but the file itself may be written, the file is rewritten in place instead (no longer
/// atomic). A missing file is created with `newFileMode`. `ending` is written after `contents`, so
/// a caller need not copy a large text to end it.
common::Status ReplaceFileContents(const std::string& path, std::string_view contents,
                                   std::string_view ending = {}, unsigned newFileMode = 0644);

/// Appends to the end of the file, creating it when missing.
common::Status AppendFileContents(const std::string& path, std::string_view contents,
                                  std::string_view ending = {});

/// The description of a system error number, in Chinese.
std::string DescribeSystemError(int errorNumber);

}  // namespace platform
