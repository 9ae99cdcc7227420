#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// The place where the console asks the web server's defense to let a locked client in again: a
// folder only root and the web server's account may write, one small file per request. The
// server's parent takes the requests about once a second; a file it will not read (a link, a
// FIFO, another user's file) is removed unread and named in the error log.
namespace defense {

struct UnbanRequest {
    std::string file;                    ///< the request's file name in the folder
    std::vector<std::string> addresses;  ///< one a line, as written (trimmed)
};

struct RefusedEntry {
    std::string file;
    std::string reason;  ///< ASCII English
};

struct UnbanTake {
    /// Empty when the folder could be read; otherwise why it was not (nothing in it is taken).
    std::string folderProblem;
    std::vector<UnbanRequest> requests;
    std::vector<RefusedEntry> refused;
};

/// Who may own the folder and its files besides root: the server's own user (the parent's
/// effective user) and its worker account; the folder's group may write it only when it is the
/// worker account's group (or root's).
struct UnbanOwners {
    uid_t self = 0;
    uid_t worker = 0;
    gid_t workerGroup = 0;
};

/// The largest request file read; a longer one is refused.
inline constexpr std::size_t kMaxUnbanFileBytes = 4096;
/// Requests taken in one pass; the rest wait for the next.
inline constexpr std::size_t kMaxUnbanFilesPerPass = 256;

/// Makes the folder when it is missing (mode 0770, given to root and the worker group when run
/// as root). Returns an empty text or why it could not.
std::string PrepareUnbanFolder(const std::string& folder, const UnbanOwners& owners);

/// Checks the folder (a real folder, not a link, owned by root or the server's user, writable by
/// no one else but the worker group) and takes every request file in it: each is read and removed.
/// Entries whose names start with "." are left alone (a writer's temporary file).
UnbanTake TakeUnbanRequests(const std::string& folder, const UnbanOwners& owners);

}  // namespace defense
