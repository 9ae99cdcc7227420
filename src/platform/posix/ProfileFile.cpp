#include "platform/posix/ProfileFile.h"

#include "platform/PlatformTexts.h"
#include "platform/posix/Descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/Text.h"
#include "platform/FileTexts.h"
#include "platform/FileWrite.h"

namespace platform {
namespace {

using posix::Descriptor;

constexpr std::string_view kUtf16LeMark("\xFF\xFE", 2);
constexpr std::string_view kUtf16BeMark("\xFE\xFF", 2);

}  // namespace

common::Result<ProfileFile> LoadProfileFile(const std::string& path) {
    // No link is followed and nothing blocks: a FIFO opens at once and is refused below.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            return ProfileFile{};
        }
        if (errno == ELOOP) {
            return common::Failure{texts::ProfileIsALink};
        }
        return common::Failure{DescribeSystemError(errno)};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return common::Failure{DescribeSystemError(errno)};
    }
    if (!S_ISREG(st.st_mode)) {
        return common::Failure{texts::ProfileNotRegular};
    }
    if (st.st_nlink > 1) {
        // A second name may be a file elsewhere linked in: its text would be shown and saved over.
        return common::Failure{std::string(texts::HasOtherNames)};
    }
    if (static_cast<unsigned long long>(st.st_size) > kProfileFileMaxBytes) {
        return common::Failure{texts::ProfileTooLarge};
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    while (true) {
        if (used == bytes.size()) {
            // The file grew while it was read: keep reading, up to the bound.
            if (bytes.size() > kProfileFileMaxBytes) {
                return common::Failure{texts::ProfileTooLarge};
            }
            bytes.resize(std::min(bytes.size() * 2, kProfileFileMaxBytes + 1));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return common::Failure{DescribeSystemError(errno)};
        }
        if (n == 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);

    ProfileFile file;
    file.exists = true;
    const std::string_view view(bytes);
    if (view.starts_with(kUtf16LeMark) || view.starts_with(kUtf16BeMark)) {
        const bool big = view.starts_with(kUtf16BeMark);
        file.form = big ? ProfileFile::Form::Utf16Be : ProfileFile::Form::Utf16Le;
        file.text = common::Utf16ToUtf8(view.substr(2), big);
    } else {
        file.text = std::move(bytes);
    }
    return file;
}

std::string EncodeProfileFile(const ProfileFile& file, std::string_view text) {
    switch (file.form) {
        case ProfileFile::Form::Utf16Le:
            return std::string(kUtf16LeMark) + common::Utf8ToUtf16(text, false);
        case ProfileFile::Form::Utf16Be:
            return std::string(kUtf16BeMark) + common::Utf8ToUtf16(text, true);
        case ProfileFile::Form::Ansi:
            break;
    }
    return std::string(text);
}

}  // namespace platform
