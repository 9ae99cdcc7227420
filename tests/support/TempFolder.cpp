#include "support/TempFolder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

// Whether every folder from / down to `path` (its existing part) belongs to root or to us and is
// writable by nobody else: what the registration asks of the paths it names.
bool OnlyOwnersMayChange(const std::string& path) {
    std::error_code ec;
    std::filesystem::path existing = std::filesystem::weakly_canonical(path, ec);
    if (ec) {
        return false;
    }
    for (std::filesystem::path at = existing;; at = at.parent_path()) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0 &&
            ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
            return false;
        }
        if (at == at.parent_path()) {
            return true;
        }
    }
}

std::string MadeBase(std::string base) {
    std::error_code ec;
    if (std::filesystem::create_directories(base, ec)) {
        // Others may enter it (tests act as another user) but never write to it.
        std::filesystem::permissions(base, std::filesystem::perms(0755), ec);
    }
    return base;
}

// The folder every test folder is made in. Not the system's /tmp: the registration refuses paths
// that others may change, and a folder everyone may write, sticky or not, is such a path. The
// build tree's own folder serves when nobody else may change it; a checkout under /tmp does not,
// and the tests then use /run (root's, and open to the other user some tests act as) or, not
// being root, the home folder. TESVO_TEST_TMPDIR names another.
std::string BaseFolder() {
    if (const char* given = std::getenv("TESVO_TEST_TMPDIR"); given != nullptr && *given != '\0') {
        return MadeBase(given);
    }
    if (OnlyOwnersMayChange(TESVO_TEST_TMPDIR)) {
        return MadeBase(TESVO_TEST_TMPDIR);
    }
    const char* home = std::getenv("HOME");
    if (::geteuid() != 0 && home != nullptr && *home == '/') {
        return MadeBase(std::string(home) + "/.cache/tesvocc-test-tmp");
    }
    return MadeBase("/run/tesvocc-test-tmp");
}

}  // namespace

TempFolder::TempFolder(std::string_view hint) {
    std::string pattern = BaseFolder() + "/" + std::string(hint) + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // Tests may leave read-only files behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

void TempFolder::Write(std::string_view name, std::string_view bytes) const {
    WriteFile(File(name), bytes);
}
std::string TempFolder::Read(std::string_view name) const {
    return ReadFile(File(name));
}
bool TempFolder::Exists(std::string_view name) const {
    return PathExists(File(name));
}

void TempFolder::WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempFolder::ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool TempFolder::PathExists(const std::string& path) {
    return std::filesystem::exists(path);
}

}  // namespace testing_support
