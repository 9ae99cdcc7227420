#include "platform/posix/TrustedPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <string>

#include "platform/FileWrite.h"
#include "platform/PlatformTexts.h"

namespace platform::posix {
namespace {

// As many links as the kernel follows in one path before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

void AppendParts(std::deque<std::string>& parts, std::string_view path) {
    std::deque<std::string> added;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            slash = path.size();
        }
        if (slash > start) {
            added.emplace_back(path.substr(start, slash - start));
        }
        start = slash + 1;
    }
    parts.insert(parts.begin(), added.begin(), added.end());
}

std::string ParentOf(const std::string& folder) {
    const std::size_t slash = folder.rfind('/');
    return slash == std::string::npos ? std::string{} : folder.substr(0, slash);
}

// Why someone besides the trusted owner can change the entry `st` at `shown`; empty when nobody can.
std::string WhoElseCanChange(const std::string& shown, const struct stat& st, uid_t trusted) {
    if (st.st_uid != 0 && st.st_uid != trusted) {
        return texts::OpenQuote + shown + texts::PartOwnedByOpen + std::to_string(st.st_uid) +
               texts::PartOwnedByClose;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // A sticky folder keeps others from replacing files in it, not from adding their own.
        return texts::OpenQuote + shown +
               (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0 ? texts::PartStickyWritable
                                                                   : texts::PartWritableByOthers);
    }
    return {};
}

}  // namespace

common::Status CheckOnlyAdministratorCanChange(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        return common::Failure{texts::OpenQuote + std::string(path) + texts::CloseQuote +
                               texts::PathNotAbsolute};
    }
    const uid_t trusted = ::geteuid();
    // `folder` is the real path reached so far ("" for the root), every part of it checked; the
    // parts still to walk are in `parts`, a link's target spliced in ahead of the rest.
    std::string folder;
    std::deque<std::string> parts;
    AppendParts(parts, path);
    int links = 0;
    struct stat st {};
    if (::lstat("/", &st) != 0) {
        return common::Failure{texts::CannotCheckOpen + std::string("/") + texts::CloseQuoteColon +
                               DescribeSystemError(errno)};
    }
    if (std::string reason = WhoElseCanChange("/", st, trusted); !reason.empty()) {
        return common::Failure{reason};
    }
    while (!parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            folder = ParentOf(folder);
            continue;
        }
        const std::string next = folder + "/" + part;
        if (::lstat(next.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                // Nothing there: only the owner of the folder checked last can put something there.
                return {};
            }
            return common::Failure{texts::CannotCheckOpen + next + texts::CloseQuoteColon +
                                   DescribeSystemError(errno)};
        }
        if (S_ISLNK(st.st_mode)) {
            // The link's folder is checked already; where it leads is checked as the walk goes on.
            if (++links > kMaxLinks) {
                return common::Failure{texts::OpenQuote + std::string(path) + texts::PartTooManyLinks};
            }
            std::string target(PATH_MAX, '\0');
            const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
                return common::Failure{texts::CannotCheckOpen + next + texts::CloseQuoteColon +
                                       DescribeSystemError(n < 0 ? errno : ENAMETOOLONG)};
            }
            target.resize(static_cast<std::size_t>(n));
            if (!target.empty() && target.front() == '/') {
                folder.clear();
            }
            AppendParts(parts, target);
            continue;
        }
        if (std::string reason = WhoElseCanChange(next, st, trusted); !reason.empty()) {
            return common::Failure{reason};
        }
        folder = next;
    }
    return {};
}

}  // namespace platform::posix
