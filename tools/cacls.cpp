// Stand-in for the Windows access-control tool, as install mode uses it:
//   cacls PATH [/t] /e [/c] /p everyone:PERM...
// sets what "others" may do with PATH (and, with /t, everything below it) in POSIX modes:
// r = read (and enter folders), c or f = change, n = nothing. Symbolic links are never followed.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return lower;
}

int Usage(const std::string& problem) {
    std::fprintf(stderr, "cacls: %s\n用法: cacls 路径 [/t] /e [/c] /p everyone:r|c|f|n\n", problem.c_str());
    return 2;
}

// The rights of "others" for one entry: read and write as granted; execute (enter) for folders,
// and for files only when their owner may run them.
mode_t OthersBits(char perm, const struct stat& st) {
    mode_t bits = 0;
    if (perm == 'r' || perm == 'c' || perm == 'f') {
        bits |= S_IROTH;
        if (S_ISDIR(st.st_mode) || (st.st_mode & S_IXUSR) != 0) {
            bits |= S_IXOTH;
        }
    }
    if (perm == 'c' || perm == 'f') {
        bits |= S_IWOTH;
    }
    return bits;
}

bool Apply(const std::filesystem::path& path, char perm) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        std::perror(path.c_str());
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        return true;  // a link's target is not ours to change
    }
    const mode_t mode = (st.st_mode & 07777 & ~static_cast<mode_t>(S_IRWXO)) | OthersBits(perm, st);
    if (::chmod(path.c_str(), mode) != 0) {
        std::perror(path.c_str());
        return false;
    }
    std::printf("%s: %s\n", S_ISDIR(st.st_mode) ? "已处理的目录" : "已处理的文件", path.c_str());
    return true;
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
    char perm = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = Lower(argv[i]);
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
            const std::string grant = Lower(argv[i]);
            const std::size_t colon = grant.find(':');
            if (colon == std::string::npos || grant.substr(0, colon) != "everyone" ||
                colon + 2 != grant.size() ||
                std::string_view("rcfn").find(grant[colon + 1]) == std::string_view::npos) {
                return Usage("只支持 everyone:r、everyone:c、everyone:f 和 everyone:n，不支持 " +
                             std::string(argv[i]));
            }
            perm = grant[colon + 1];
        } else {
            return Usage("无法识别的参数 " + std::string(argv[i]));
        }
    }
    if (perm == 0) {
        return Usage("缺少 /p");
    }
    if (!edit) {
        // Without /e the whole access list would be replaced; nothing here stands for that.
        return Usage("只支持编辑访问控制列表（/e）");
    }
    bool ok = Apply(target, perm);
    std::error_code ec;
    if (recursive && std::filesystem::is_directory(std::filesystem::symlink_status(target, ec))) {
        for (auto it = std::filesystem::recursive_directory_iterator(target, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            ok = Apply(it->path(), perm) && ok;
        }
        if (ec) {
            std::fprintf(stderr, "%s: %s\n", target.c_str(), ec.message().c_str());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
