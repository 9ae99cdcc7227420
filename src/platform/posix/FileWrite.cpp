#include "platform/FileWrite.h"

#include "platform/PlatformTexts.h"
#include "platform/posix/Descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/FileTexts.h"

namespace platform {
namespace {

using posix::Descriptor;

// Flags for every open of a file the console does not own alone: never through a link in the
// last component, never waiting for a FIFO's other end or a device.
constexpr int kSafeOpen = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
// A temporary file per writing process, so that a crashed writer leaves one the next write can
// recognise and remove, and two writers never share one.
constexpr std::string_view kTempSuffix = ".tmp";

common::Failure ErrnoFailure(int errorNumber) {
    return common::Failure{DescribeSystemError(errorNumber)};
}

common::Failure NotRegular() {
    return common::Failure{std::string(texts::NotARegularFile)};
}

// A regular file with a second name may be one outside the folder that someone who may write
// the folder linked in (where the system lets anyone link to a file of another user): emptying
// it, writing it or taking its owner and mode would act on that other file.
bool HasOtherNames(const struct stat& st) {
    return st.st_nlink > 1;
}

common::Failure OtherNames() {
    return common::Failure{std::string(texts::HasOtherNames)};
}

FileStamp StampFrom(const struct stat& st) {
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Writes everything at the descriptor's position, going on after interrupted or partial writes;
// the error number on failure.
int WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return EIO;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// A path split into its folder and its last component.
struct SplitPath {
    std::string folder;
    std::string name;
};

SplitPath Split(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The folder, open so that everything after is done relative to it: a folder renamed or swapped
// halfway cannot send the temporary file and the target to different places.
common::Result<Descriptor> OpenFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);  // enterable, not listable
    }
    if (fd < 0) {
        return ErrnoFailure(errno);
    }
    return Descriptor(fd);
}

// Opens an existing entry of the folder as a regular file with `flags` (plus kSafeOpen) and checks
// what was opened. A link, FIFO, device or folder is refused, and so is a file with another name.
common::Result<Descriptor> OpenRegularAt(int folder, const std::string& name, int flags, struct stat& st) {
    Descriptor fd(::openat(folder, name.c_str(), flags | kSafeOpen, 0600));
    if (!fd) {
        const int error = errno;
        if (error == ELOOP) {
            return common::Failure{std::string(texts::IsALink)};
        }
        if (error == ENXIO) {
            return NotRegular();  // a FIFO without a reader, or a socket
        }
        return ErrnoFailure(error);
    }
    if (::fstat(fd.get(), &st) != 0) {
        return ErrnoFailure(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        return common::Failure{std::string(texts::IsALink)};
    }
    if (S_ISDIR(st.st_mode)) {
        return ErrnoFailure(EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        return NotRegular();
    }
    if (HasOtherNames(st)) {
        return OtherNames();
    }
    return fd;
}

// The process id in a temporary file's name ("." NAME "." PID "." RANDOM ".tmp", RANDOM in hex),
// or 0 if it is not one.
pid_t TempOwner(std::string_view entry, std::string_view name) {
    if (entry.size() <= name.size() + 2 + kTempSuffix.size() || entry[0] != '.' ||
        entry.substr(1, name.size()) != name || entry[name.size() + 1] != '.' ||
        !entry.ends_with(kTempSuffix)) {
        return 0;
    }
    std::string_view rest =
        entry.substr(name.size() + 2, entry.size() - name.size() - 2 - kTempSuffix.size());
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos || dot + 1 == rest.size() ||
        rest.find_first_not_of("0123456789abcdef", dot + 1) != std::string_view::npos) {
        return 0;
    }
    const std::string_view digits = rest.substr(0, dot);
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) {
        return 0;
    }
    return pid;
}

// A name nobody can guess ahead: whoever may write the folder cannot block a save by putting
// something at it first.
std::string TempName(const std::string& name, pid_t pid) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        static std::atomic<std::uint64_t> counter{0};
        random = (static_cast<std::uint64_t>(::clock()) << 20) ^ counter.fetch_add(1) ^
                 reinterpret_cast<std::uintptr_t>(&random);
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random));
    return "." + name + "." + std::to_string(pid) + "." + hex + std::string(kTempSuffix);
}

// Removes what earlier writers of this file left when they were killed mid-write: temporary files
// of processes that no longer run. Removing a name never follows it.
void RemoveStaleTemps(int folder, const std::string& name) {
    const int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) {
        return;
    }
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return;
    }
    const pid_t self = ::getpid();
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t owner = TempOwner(entry->d_name, name);
        if (owner != 0 && owner != self && ::kill(owner, 0) != 0 && errno == ESRCH) {
            stale.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    for (const std::string& entry : stale) {
        ::unlinkat(folder, entry.c_str(), 0);
    }
}

// Creates this process's temporary file under a fresh unpredictable name, exclusively; a name
// taken meanwhile is never reused, another is drawn. The descriptor and its name, or the error
// number negated.
int CreateTemp(int folder, const std::string& name, std::string& tempName) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        tempName = TempName(name, ::getpid());
        const int fd = ::openat(folder, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | kSafeOpen, 0600);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            return -errno;
        }
    }
    return -EEXIST;
}

// The path through which an opened file's attributes can be read whatever its mode.
std::string ProcPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Copies the extended attributes (POSIX ACLs are two of them) of the file open as `from` to `to`.
// Attributes only a privileged process may set (security., trusted.) are kept where allowed.
int CopyAttributes(int from, int to) {
    const std::string source = ProcPath(from);
    ssize_t listSize = ::listxattr(source.c_str(), nullptr, 0);
    if (listSize < 0) {
        return errno == ENOTSUP || errno == ENOENT ? 0 : errno;
    }
    std::vector<char> names(static_cast<std::size_t>(listSize) + 1);
    listSize = ::listxattr(source.c_str(), names.data(), names.size());
    if (listSize < 0) {
        return errno;
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < static_cast<std::size_t>(listSize);) {
        const std::string_view attribute(&names[at]);
        at += attribute.size() + 1;
        const std::string key(attribute);
        ssize_t size = ::getxattr(source.c_str(), key.c_str(), nullptr, 0);
        if (size < 0) {
            return errno;
        }
        value.resize(static_cast<std::size_t>(size) + 1);
        size = ::getxattr(source.c_str(), key.c_str(), value.data(), value.size());
        if (size < 0) {
            return errno;
        }
        if (::fsetxattr(to, key.c_str(), value.data(), static_cast<std::size_t>(size), 0) != 0) {
            const bool privileged = attribute.starts_with("security.") || attribute.starts_with("trusted.");
            if (!privileged) {
                return errno;
            }
        }
    }
    return 0;
}

// Rewrites an existing file in its place: for a file that may be written in a folder that refuses
// new files. A crash or a full disk here can leave the file half written.
common::Status WriteInPlace(int folder, const std::string& name, const struct stat& expected,
                            std::string_view contents, std::string_view ending) {
    struct stat st {};
    auto opened = OpenRegularAt(folder, name, O_WRONLY, st);
    if (!opened) {
        return opened.failure();
    }
    if (st.st_dev != expected.st_dev || st.st_ino != expected.st_ino) {
        return NotRegular();  // swapped since it was checked
    }
    const int fd = opened.value().get();
    int error = WriteAll(fd, contents);
    if (error == 0) {
        error = WriteAll(fd, ending);
    }
    if (error == 0 && ::ftruncate(fd, static_cast<off_t>(contents.size() + ending.size())) != 0) {
        error = errno;
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (error != 0) {
        return ErrnoFailure(error);
    }
    return {};
}

}  // namespace

std::string DescribeSystemError(int errorNumber) {
    switch (errorNumber) {
        case EACCES:
        case EPERM:
            return std::string(texts::AccessDenied);
        case EROFS:
            return std::string(texts::ReadOnlyDisk);
        case ENOSPC:
        case EDQUOT:
            return std::string(texts::DiskFull);
        case ENOENT:
            return std::string(texts::PathNotFound);
        case ENOTDIR:
            return std::string(texts::NotAFolder);
        case EISDIR:
            return std::string(texts::IsAFolder);
        case EIO:
            return std::string(texts::DeviceError);
        case ELOOP:
            return std::string(texts::IsALink);
        case ENXIO:
        case ENODEV:
            return std::string(texts::NotARegularFile);
        case ETXTBSY:
        case EBUSY:
            return std::string(texts::FileBusy);
        case EFBIG:
        case EOVERFLOW:
            return std::string(texts::FileTooLarge);
        case ENAMETOOLONG:
            return std::string(texts::NameTooLong);
        case EMFILE:
        case ENFILE:
            return std::string(texts::TooManyOpenFiles);
        case ENOMEM:
            return std::string(texts::OutOfMemory);
        case EEXIST:
            return std::string(texts::FileExistsAlready);
        case EAGAIN:
            return std::string(texts::TryAgain);
        case ENOTSUP:
        case EXDEV:
            return std::string(texts::NotSupported);
        case EINVAL:
            return std::string(texts::InvalidArgument);
        case EINTR:
            return std::string(texts::Interrupted);
        case EMLINK:
            return std::string(texts::TooManyLinks);
        case ENOTEMPTY:
            return std::string(texts::FolderNotEmpty);
        default:
            return std::string(texts::OtherSystemError) + std::to_string(errorNumber) + texts::FullStop;
    }
}

common::Result<RegularFile> RegularFile::Open(const std::string& path) {
    struct stat st {};
    auto opened = OpenRegularAt(AT_FDCWD, path, O_RDONLY, st);
    if (!opened) {
        return opened.failure();
    }
    return RegularFile(opened.value().release(), StampFrom(st));
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), stamp_(other.stamp_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(stamp_, other.stamp_);
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

common::Result<std::size_t> RegularFile::Read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return ErrnoFailure(errno);
        }
    }
}

common::Result<std::optional<FileStamp>> StampOf(const std::string& path) {
    struct stat st {};
    if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return std::optional<FileStamp>();
        }
        return ErrnoFailure(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        return common::Failure{std::string(texts::IsALink)};
    }
    if (!S_ISREG(st.st_mode)) {
        return S_ISDIR(st.st_mode) ? ErrnoFailure(EISDIR) : NotRegular();
    }
    if (HasOtherNames(st)) {
        return OtherNames();
    }
    return std::optional<FileStamp>(StampFrom(st));
}

common::Status EmptyFile(const std::string& path, unsigned newFileMode) {
    struct stat st {};
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | kSafeOpen, 0600));
    if (fd) {
        if (::fchmod(fd.get(), static_cast<mode_t>(newFileMode & 07777)) != 0) {
            return ErrnoFailure(errno);
        }
        return {};
    }
    if (errno != EEXIST) {
        return ErrnoFailure(errno);
    }
    auto opened = OpenRegularAt(AT_FDCWD, path, O_WRONLY, st);
    if (!opened) {
        return opened.failure();
    }
    if ((st.st_mode & 0222) == 0) {
        return ErrnoFailure(EACCES);  // nobody may write it: not even the superuser empties it
    }
    if (::ftruncate(opened.value().get(), 0) != 0 || ::fsync(opened.value().get()) != 0) {
        return ErrnoFailure(errno);
    }
    return {};
}

common::Status ReplaceFileContents(const std::string& path, std::string_view contents,
                                   std::string_view ending, unsigned newFileMode) {
    const SplitPath parts = Split(path);
    if (parts.name.empty() || parts.name == "." || parts.name == "..") {
        return ErrnoFailure(EISDIR);
    }
    auto folderFd = OpenFolder(parts.folder);
    if (!folderFd) {
        return folderFd.failure();
    }
    const int folder = folderFd.value().get();

    // What is there now, looked at without opening it (a FIFO must not block, a file nobody may
    // read may still be replaced by one who may write it).
    struct stat st {};
    Descriptor existing(::openat(folder, parts.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!existing && errno != ENOENT) {
        return ErrnoFailure(errno);
    }
    if (existing) {
        if (::fstat(existing.get(), &st) != 0) {
            return ErrnoFailure(errno);
        }
        if (S_ISLNK(st.st_mode)) {
            return common::Failure{std::string(texts::IsALink)};
        }
        if (S_ISDIR(st.st_mode)) {
            return ErrnoFailure(EISDIR);
        }
        if (!S_ISREG(st.st_mode)) {
            return NotRegular();
        }
        // The rename would leave the other name's file as it is, but the new file would take its
        // owner, mode and attributes: a set-user-id program's among them. The in-place write
        // would write through to it.
        if (HasOtherNames(st)) {
            return OtherNames();
        }
        if ((st.st_mode & 0222) == 0) {
            return ErrnoFailure(EACCES);
        }
        if (::faccessat(folder, parts.name.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0) {
            return ErrnoFailure(errno);
        }
    }

    RemoveStaleTemps(folder, parts.name);
    std::string tempName;
    Descriptor temp(CreateTemp(folder, parts.name, tempName));
    if (!temp) {
        const int refused = -temp.release();
        if (existing && (refused == EACCES || refused == EPERM)) {
            return WriteInPlace(folder, parts.name, st, contents, ending);
        }
        return ErrnoFailure(refused);
    }
    const int fd = temp.get();
    int error = WriteAll(fd, contents);
    if (error == 0) {
        error = WriteAll(fd, ending);
    }
    if (error == 0 && existing) {
        // Keeping the owner matters when an administrator edits a file owned by a service account;
        // only the superuser may give it away, so a refusal is no failure.
        (void)!::fchown(fd, st.st_uid, st.st_gid);
    }
    const mode_t mode = existing ? st.st_mode & 07777 : static_cast<mode_t>(newFileMode & 07777);
    if (error == 0 && ::fchmod(fd, mode) != 0) {
        error = errno;
    }
    if (error == 0 && existing) {
        error = CopyAttributes(existing.get(), fd);
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(temp.release()) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::renameat(folder, tempName.c_str(), folder, parts.name.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlinkat(folder, tempName.c_str(), 0);
        return ErrnoFailure(error);
    }
    (void)::fsync(folder);  // the rename itself reaches the disk too (where the folder is listable)
    return {};
}

common::Status AppendFileContents(const std::string& path, std::string_view contents,
                                  std::string_view ending) {
    struct stat st {};
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | kSafeOpen, 0644));
    if (!fd) {
        if (errno != EEXIST) {
            return ErrnoFailure(errno);
        }
        auto opened = OpenRegularAt(AT_FDCWD, path, O_WRONLY | O_APPEND, st);
        if (!opened) {
            return opened.failure();
        }
        fd = std::move(opened.value());
    }
    int error = WriteAll(fd.get(), contents);
    if (error == 0) {
        error = WriteAll(fd.get(), ending);
    }
    if (::close(fd.release()) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        return ErrnoFailure(error);
    }
    return {};
}

}  // namespace platform
