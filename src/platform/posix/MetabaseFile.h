#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/Failure.h"

// The metabase store's file as a whole: reading it without taking a half-written text for the
// store, and the lock that keeps two consoles from committing at once.
namespace platform::posix {

/// What tells one state of a file from another: the same file with the same size and times.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    bool operator==(const FileIdentity&) const = default;
    /// The text form kept in the lock file ("device inode size modified changed").
    std::string Text() const;
    static std::optional<FileIdentity> FromText(std::string_view text);
};

/// The identity of the file at `path` (following links), or empty when it cannot be had.
std::optional<FileIdentity> IdentityOf(const std::string& path);

/// How long a file must have been left alone before its text counts as whole. A hand edit in
/// place (truncate, then write) is read only after it has been quiet this long.
inline constexpr std::chrono::milliseconds kStoreQuietTime{200};
/// The same for a store of 0 bytes: an editor that empties the file before writing it again may
/// pause longer than kStoreQuietTime in between, and an empty store is never one worth reading.
inline constexpr std::chrono::milliseconds kEmptyStoreQuietTime{2000};
/// How long a read or a commit waits for a store that keeps changing before it gives up.
inline constexpr std::chrono::milliseconds kStoreChangingGiveUp{3000};

struct StoreSnapshot {
    std::string bytes;
    FileIdentity identity;
};

/// One look at the store, without waiting: its snapshot when its text counts as whole, else how
/// long to wait before looking again.
struct StoreLook {
    std::optional<StoreSnapshot> snapshot;
    std::chrono::nanoseconds retryAfter{0};
};

/// Reads the store when it has been quiet for kStoreQuietTime (kEmptyStoreQuietTime when empty)
/// or its identity is `trusted` (the one a console's own commit left), and keeps what it read
/// only when the file stayed the same from the first byte read to the last. Only a regular file is
/// read, without blocking, up to 16 MB.
common::Result<StoreLook> LookAtStoreFile(const std::string& path,
                                          const std::optional<FileIdentity>& trusted);

/// The whole store as LookAtStoreFile takes it, looking again until it does; gives up after
/// kStoreChangingGiveUp of a file that keeps changing.
common::Result<StoreSnapshot> ReadStoreFile(const std::string& path,
                                            const std::optional<FileIdentity>& trusted);

/// An exclusive lock on "<store>.lock", held while a commit reads, changes and replaces the
/// store. The lock file is never opened through a link and is open to nobody the store is not
/// open to: the store's owner and group, without access for others. It also records the identity
/// of the store as the last commit left it, so the next commit need not wait for it to be quiet.
class MetabaseLock {
public:
    explicit MetabaseLock(std::string storePath);
    ~MetabaseLock();
    MetabaseLock(const MetabaseLock&) = delete;
    MetabaseLock& operator=(const MetabaseLock&) = delete;

    /// Takes the lock, waiting a bounded time for another writer.
    common::Status Acquire();
    /// Lets go of the lock before the end of its life.
    void Release();
    /// The identity the last commit recorded; empty when none was.
    std::optional<FileIdentity> Stamp() const;
    /// Records the store's identity after a commit.
    void SetStamp(const FileIdentity& identity);

private:
    std::string storePath_;
    std::string path_;
    int fd_ = -1;
};

/// The identity recorded in the lock file of the store at `storePath`, read without locking;
/// empty when there is none or it cannot be read.
std::optional<FileIdentity> ReadStamp(const std::string& storePath);

}  // namespace platform::posix
