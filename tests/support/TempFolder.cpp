#include "support/TempFolder.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

// The folder every test folder is made in. Not the system's /tmp: the registration refuses paths
// that others may change, and a folder everyone may write, sticky or not, is such a path. The
// build tree's own folder is as safe as the checkout; TESVO_TEST_TMPDIR names another.
std::string BaseFolder() {
    const char* given = std::getenv("TESVO_TEST_TMPDIR");
    const std::string base = given != nullptr && *given != '\0' ? given : TESVO_TEST_TMPDIR;
    std::error_code ec;
    if (std::filesystem::create_directories(base, ec)) {
        // Others may enter it (tests act as another user) but never write to it.
        std::filesystem::permissions(base, std::filesystem::perms(0755), ec);
    }
    return base;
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
