// Stand-in for the Windows access-control tool, as install mode uses it:
//   cacls PATH [/t] /e [/c] /p everyone:PERM...
// sets what "everyone" may do with PATH (and, with /t, everything below it) in POSIX modes. Here
// "everyone" is the entry's group and all other users:
//   r        group and others may read (and enter folders); nobody but the owner may write;
//   c or f   the web server's account ($TESVO_WEB_SERVER_ACCOUNT, default www-data) may change:
//            the entry's group becomes that account's group, with read and write (folders keep
//            the group for new files); others may only read. Every local user may write would be
//            the literal meaning, and would let any of them plant links and FIFOs for the console;
//   n        group and others nothing.
// Links are never followed and only folders and regular files are changed; a regular file with
// another name (a hard link) is left as it is and reported, since it may be a file outside the
// tree that someone who may write the tree linked in. Every change goes through a descriptor of
// the entry that was examined, so swapping an entry for a link between the look and the change
// changes nothing outside the tree. Lock files (named *.lock) keep their rights: whoever may open a
// lock may hold it, and so keep the console or a metabase commit waiting.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/Environment.h"
#include "common/Text.h"

namespace {

constexpr const char* kAccountVariable = "TESVO_WEB_SERVER_ACCOUNT";
constexpr const char* kDefaultAccount = "www-data";

int Usage(const std::string& problem) {
    std::fprintf(stderr, "cacls: %s\n用法: cacls 路径 [/t] /e [/c] /p everyone:r|c|f|n\n", problem.c_str());
    return 2;
}

void Report(const std::string& path, int error) {
    std::fprintf(stderr, "cacls: %s: 无法修改权限（错误号 %d）\n", path.c_str(), error);
}

void ReportOtherNames(const std::string& path) {
    std::fprintf(stderr,
                 "cacls: %s: 该文件有多个硬链接（同一个文件在别处还有名称），为安全起见没有修改它的权限\n",
                 path.c_str());
}

struct Grant {
    char perm = 0;
    gid_t group = static_cast<gid_t>(-1);  // the web server's group for c and f
};

// The new mode of one entry: the owner's rights stay; group and others get what `perm` grants.
// Execute (enter) is granted for folders, and for files only when their owner may run them.
mode_t NewMode(const Grant& grant, const struct stat& st) {
    const bool folder = S_ISDIR(st.st_mode);
    const bool runs = folder || (st.st_mode & S_IXUSR) != 0;
    const mode_t read = S_IRGRP | S_IROTH | (runs ? S_IXGRP | S_IXOTH : 0);
    mode_t mode = st.st_mode & (S_IRWXU | S_ISUID | S_ISGID | S_ISVTX);
    switch (grant.perm) {
        case 'r':
            mode |= read;
            break;
        case 'c':
        case 'f':
            mode |= read | S_IWGRP | (folder ? S_ISGID : 0);
            break;
        default:
            break;
    }
    return mode;
}

bool Apply(int parent, const char* name, const std::string& shown, const Grant& grant, bool recursive);

bool IsLockFile(std::string_view name) {
    constexpr std::string_view kSuffix = ".lock";
    return name.size() >= kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

bool ApplyBelow(int folder, const std::string& shown, const Grant& grant) {
    const int listFd = ::dup(folder);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        Report(shown, errno);
        if (listFd >= 0) {
            ::close(listFd);
        }
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    bool ok = true;
    for (const std::string& name : names) {
        ok = Apply(folder, name.c_str(), shown + "/" + name, grant, true) && ok;
    }
    return ok;
}

bool Apply(int parent, const char* name, const std::string& shown, const Grant& grant, bool recursive) {
    const int entry = ::openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0) {
        Report(shown, errno);
        return false;
    }
    struct stat st {};
    if (::fstat(entry, &st) != 0) {
        Report(shown, errno);
        ::close(entry);
        return false;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        ::close(entry);
        return true;  // a link's target, a FIFO or a device is not ours to change
    }
    if (S_ISREG(st.st_mode) && IsLockFile(name)) {
        ::close(entry);
        return true;
    }
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
        // Opening it up would open up the file behind every other name too.
        ReportOtherNames(shown);
        ::close(entry);
        return false;
    }
    bool ok = true;
    if (grant.group != static_cast<gid_t>(-1) && st.st_gid != grant.group &&
        ::fchownat(entry, "", static_cast<uid_t>(-1), grant.group, AT_EMPTY_PATH) != 0) {
        Report(shown, errno);
        ok = false;
    }
    // The change goes to the very entry examined: its descriptor, reached through /proc.
    const std::string self = "/proc/self/fd/" + std::to_string(entry);
    if (ok && ::chmod(self.c_str(), NewMode(grant, st)) != 0) {
        Report(shown, errno);
        ok = false;
    }
    if (ok) {
        std::printf("%s: %s\n", S_ISDIR(st.st_mode) ? "已处理的目录" : "已处理的文件", shown.c_str());
    }
    if (recursive && S_ISDIR(st.st_mode)) {
        const int folder = ::openat(entry, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            Report(shown, errno);
            ok = false;
        } else {
            ok = ApplyBelow(folder, shown, grant) && ok;
            ::close(folder);
        }
    }
    ::close(entry);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage("缺少路径");
    }
    // The path always comes first: a POSIX path starts with a slash, like the switches.
    const std::string target = argv[1];
    bool recursive = false;
    bool edit = false;
    Grant grant;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = common::LowerAscii(argv[i]);
        if (arg == "/t") {
            recursive = true;
        } else if (arg == "/e") {
            edit = true;
        } else if (arg == "/c") {
            // Going on after an error is what this stand-in always does.
        } else if (arg == "/p") {
            if (++i >= argc) {
                return Usage("/p 后面缺少 用户:权限");
            }
            const std::string entry = common::LowerAscii(argv[i]);
            const std::size_t colon = entry.find(':');
            if (colon == std::string::npos || entry.substr(0, colon) != "everyone" ||
                colon + 2 != entry.size() ||
                std::string_view("rcfn").find(entry[colon + 1]) == std::string_view::npos) {
                return Usage("只支持 everyone:r、everyone:c、everyone:f 和 everyone:n，不支持 " +
                             std::string(argv[i]));
            }
            grant.perm = entry[colon + 1];
        } else {
            return Usage("无法识别的参数 " + std::string(argv[i]));
        }
    }
    if (grant.perm == 0) {
        return Usage("缺少 /p");
    }
    if (!edit) {
        // Without /e the whole access list would be replaced; nothing here stands for that.
        return Usage("只支持编辑访问控制列表（/e）");
    }
    if (grant.perm == 'c' || grant.perm == 'f') {
        const std::string account = common::EnvironmentValue(kAccountVariable).value_or(kDefaultAccount);
        const passwd* user = ::getpwnam(account.c_str());
        if (user == nullptr) {
            std::fprintf(stderr, "cacls: 找不到 Web 服务器的帐户 %s（%s），没有修改任何权限\n",
                         account.c_str(), kAccountVariable);
            return 1;
        }
        grant.group = user->pw_gid;
    }
    return Apply(AT_FDCWD, target.c_str(), target, grant, recursive) ? 0 : 1;
}
