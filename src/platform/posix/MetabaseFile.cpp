#include "platform/posix/MetabaseFile.h"

#include "platform/PlatformTexts.h"
#include "platform/posix/Descriptor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/FileWrite.h"

namespace platform::posix {
namespace {

using common::Failure;

constexpr std::size_t kMaxStoreBytes = 16u << 20;
constexpr auto kLockWait = std::chrono::milliseconds(2000);
constexpr auto kEmptyStorePoll = std::chrono::milliseconds(20);

Failure ErrnoFailure(std::string_view what, const std::string& path, int error) {
    return Failure{std::string(what) + texts::Quoted(path) + texts::Colon + DescribeSystemError(error)};
}

std::int64_t Nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileIdentity IdentityFrom(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

std::int64_t NowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

// The lock file's permission bits: the store's owner, and its group only when the group may change
// the store. A descriptor opened for reading is enough to take a lock, so nobody else may open it.
mode_t LockMode(const struct stat& store) {
    return static_cast<mode_t>(0600 | ((store.st_mode & S_IWGRP) != 0 ? 0060 : 0));
}

// Made by someone who may change the store: this user, the store's owner, the superuser, or a
// member of the store's group when that group may change it.
bool TrustedOwner(const struct stat& file, const struct stat& store) {
    return file.st_uid == ::geteuid() || file.st_uid == store.st_uid || file.st_uid == 0 ||
           (file.st_gid == store.st_gid && (store.st_mode & S_IWGRP) != 0);
}

}  // namespace

std::string FileIdentity::Text() const {
    return std::to_string(device) + " " + std::to_string(inode) + " " + std::to_string(size) + " " +
           std::to_string(modifiedNs) + " " + std::to_string(changedNs);
}

std::optional<FileIdentity> FileIdentity::FromText(std::string_view text) {
    FileIdentity identity;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    const auto next = [&](auto& value) {
        while (p < end && *p == ' ') {
            ++p;
        }
        const auto [stop, ec] = std::from_chars(p, end, value);
        p = stop;
        return ec == std::errc{};
    };
    if (!next(device) || !next(inode) || !next(size) || !next(identity.modifiedNs) ||
        !next(identity.changedNs)) {
        return std::nullopt;
    }
    identity.device = static_cast<dev_t>(device);
    identity.inode = static_cast<ino_t>(inode);
    identity.size = static_cast<off_t>(size);
    return identity;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return IdentityFrom(st);
}

common::Result<StoreLook> LookAtStoreFile(const std::string& path,
                                          const std::optional<FileIdentity>& trusted) {
    // Not blocking: a FIFO in the store's place must not hold the window.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            return Failure{texts::MetabaseNotFound + texts::Quoted(path) + texts::MetabaseNotFoundHint};
        }
        return ErrnoFailure(texts::CannotOpenMetabase, path, errno);
    }
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0) {
        return ErrnoFailure(texts::CannotReadMetabase, path, errno);
    }
    if (!S_ISREG(before.st_mode)) {
        return Failure{texts::MetabaseFile + texts::Quoted(path) + texts::MetabaseNotRegular};
    }
    if (static_cast<std::uint64_t>(before.st_size) > kMaxStoreBytes) {
        return Failure{texts::MetabaseFile + texts::Quoted(path) + texts::MetabaseTooLarge};
    }
    const FileIdentity identity = IdentityFrom(before);
    const std::int64_t age = NowNs() - std::max(identity.modifiedNs, identity.changedNs);
    const std::int64_t quiet =
        std::chrono::nanoseconds(identity.size == 0 ? kEmptyStoreQuietTime : kStoreQuietTime).count();
    if (!(trusted && *trusted == identity) && age < quiet && age >= 0) {
        // Changed a moment ago by a writer that may still be writing it in place. An empty one is
        // looked at again soon, so that the text written into it is read once that has been quiet.
        auto wait = std::chrono::nanoseconds(quiet - age) + std::chrono::milliseconds(5);
        if (identity.size == 0) {
            wait = std::min<std::chrono::nanoseconds>(wait, kEmptyStorePoll);
        }
        return StoreLook{std::nullopt, wait};
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(before.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return ErrnoFailure(texts::CannotReadMetabase, path, errno);
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kMaxStoreBytes) {
            return Failure{texts::MetabaseFile + texts::Quoted(path) + texts::MetabaseTooLarge};
        }
    }
    struct stat after {};
    if (::fstat(fd.get(), &after) != 0) {
        return ErrnoFailure(texts::CannotReadMetabase, path, errno);
    }
    if (IdentityFrom(after) == identity && bytes.size() == static_cast<std::size_t>(after.st_size)) {
        return StoreLook{StoreSnapshot{std::move(bytes), identity}, {}};
    }
    // Written to while it was read: the next look finds it changed a moment ago.
    return StoreLook{};
}

common::Result<StoreSnapshot> ReadStoreFile(const std::string& path,
                                            const std::optional<FileIdentity>& trusted) {
    const auto giveUp = std::chrono::steady_clock::now() + kStoreChangingGiveUp;
    for (;;) {
        auto look = LookAtStoreFile(path, trusted);
        if (!look) {
            return look.failure();
        }
        if (look->snapshot) {
            return std::move(*look->snapshot);
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            return Failure{texts::MetabaseFile + texts::Quoted(path) + texts::BeingChangedTryLater};
        }
        std::this_thread::sleep_for(look->retryAfter);
    }
}

MetabaseLock::MetabaseLock(std::string storePath)
    : storePath_(std::move(storePath)), path_(storePath_ + ".lock") {}

MetabaseLock::~MetabaseLock() {
    Release();
}

void MetabaseLock::Release() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

common::Status MetabaseLock::Acquire() {
    struct stat store {};
    if (::stat(storePath_.c_str(), &store) != 0) {
        return ErrnoFailure(texts::CannotReadMetabase, storePath_, errno);
    }
    const mode_t mode = LockMode(store);
    for (int attempt = 0; fd_ < 0; ++attempt) {
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
        if (fd < 0) {
            if (errno == ELOOP) {
                return Failure{texts::MetabaseLockFile + texts::Quoted(path_) + texts::LockIsALink};
            }
            return ErrnoFailure(texts::CannotLockMetabase, path_, errno);
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return Failure{texts::MetabaseLockFile + texts::Quoted(path_) + texts::LockNotRegular};
        }
        if (TrustedOwner(st, store) && (st.st_mode & 0007) == 0 &&
            ((st.st_mode & 0070) == 0 || (mode & 0070) != 0)) {
            // Ours as it should be. The superuser hands it to the store's owner and group, who may
            // commit as well.
            if (::geteuid() == 0) {
                (void)!::fchown(fd, store.st_uid, store.st_gid);
            }
            if (st.st_uid == ::geteuid()) {
                (void)!::fchmod(fd, mode);  // the creation mode went through the umask
            }
            fd_ = fd;
            break;
        }
        // A lock file that others could open (and so hold) is replaced by a fresh one; whoever has
        // the old one open then holds nothing.
        ::close(fd);
        if (attempt > 0 || ::unlink(path_.c_str()) != 0) {
            return Failure{texts::MetabaseLockFile + texts::Quoted(path_) + texts::LockOpenToOthers};
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            return Failure{texts::MetabaseLockedOpen + texts::Quoted(path_) + texts::MetabaseLockedClose};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

std::optional<FileIdentity> MetabaseLock::Stamp() const {
    char text[160];
    const ssize_t n = ::pread(fd_, text, sizeof text, 0);
    return n > 0 ? FileIdentity::FromText(std::string_view(text, static_cast<std::size_t>(n))) : std::nullopt;
}

void MetabaseLock::SetStamp(const FileIdentity& identity) {
    const std::string text = identity.Text() + "\n";
    if (::pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
        (void)!::ftruncate(fd_, static_cast<off_t>(text.size()));
    }
}

std::optional<FileIdentity> ReadStamp(const std::string& storePath) {
    struct stat store {};
    if (::stat(storePath.c_str(), &store) != 0) {
        return std::nullopt;
    }
    const Descriptor fd(
        ::open((storePath + ".lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !TrustedOwner(st, store)) {
        return std::nullopt;
    }
    char text[160];
    const ssize_t n = ::pread(fd.get(), text, sizeof text, 0);
    return n > 0 ? FileIdentity::FromText(std::string_view(text, static_cast<std::size_t>(n))) : std::nullopt;
}

}  // namespace platform::posix
