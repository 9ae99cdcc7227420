#include "defense/PassSecretFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace defense {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

LoadedSecret Failed(std::string why) {
    LoadedSecret out;
    out.failure = std::move(why);
    return out;
}

std::string ErrnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool FillRandom(unsigned char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::getrandom(bytes + done, size - done, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Made under a temporary name and linked into place, so that a reader never sees half a secret
// and two servers starting at once end with one secret (nothing: the other one was first).
std::optional<LoadedSecret> Make(int folder, const std::string& name) {
    std::array<unsigned char, PassSecret::kBytes> bytes{};
    if (!FillRandom(bytes.data(), bytes.size())) {
        return Failed(ErrnoText("no random bytes"));
    }
    const std::string temporary = name + ".new." + std::to_string(::getpid());
    ::unlinkat(folder, temporary.c_str(), 0);
    Fd fd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        return Failed(ErrnoText("cannot create it"));
    }
    const bool written =
        ::fchmod(fd.get(), 0600) == 0 &&
        ::write(fd.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
        ::fsync(fd.get()) == 0;
    const int linked = written ? ::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) : -1;
    const int linkError = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    if (!written) {
        return Failed("cannot write it");
    }
    if (linked != 0 && linkError == EEXIST) {
        return std::nullopt;
    }
    if (linked != 0) {
        errno = linkError;
        return Failed(ErrnoText("cannot put it in place"));
    }
    LoadedSecret out;
    out.secret = PassSecret::FromBytes(bytes);
    out.made = true;
    return out;
}

}  // namespace

LoadedSecret LoadPassSecret(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        return Failed("no file name");
    }
    Fd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (folder.get() < 0 || ::fstat(folder.get(), &st) != 0) {
        return Failed(ErrnoText("cannot open its folder"));
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Failed("its folder belongs to another user or others may write it");
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        Fd fd(
            ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (fd.get() < 0 && errno == ENOENT) {
            if (auto made = Make(folder.get(), name)) {
                return *made;
            }
            continue;  // another server made it meanwhile: read that one
        }
        if (fd.get() < 0) {
            return Failed(errno == ELOOP ? std::string("it is a symbolic link")
                                         : ErrnoText("cannot open it"));
        }
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return Failed("it is not a regular file");
        }
        if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
            return Failed("it belongs to another user or others may use it (it must be mode 0600)");
        }
        std::array<unsigned char, PassSecret::kBytes> bytes{};
        if (st.st_size != static_cast<off_t>(bytes.size()) ||
            ::read(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            return Failed("it does not hold 48 bytes");
        }
        LoadedSecret out;
        out.secret = PassSecret::FromBytes(bytes);
        return out;
    }
    return Failed("it changed while being read");
}

}  // namespace defense
