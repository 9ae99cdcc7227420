// wmiadap: re-detects where the web service counters come from, as the Windows tool of that name
// rebuilds the performance classes the console reads.
//
//   wmiadap /f
//
// It tries the configured status page address (TESVO_WEB_STATUS_URL, else the one found last
// time), then the usual places of Apache httpd's status page on this machine, and keeps the first
// that answers with a status page in the program folder for the console's next start.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/posix/PosixShell.h"
#include "platform/posix/WebServerStatus.h"

namespace {

using namespace platform::posix;

constexpr std::chrono::milliseconds kProbeTimeout{1000};

std::vector<std::string> Candidates(const std::string& programFolder) {
    std::vector<std::string> candidates{ReadWebServerSettings(programFolder).statusAddress};
    for (const char* address :
         {"http://127.0.0.1/server-status?auto", "http://127.0.0.1:8080/server-status?auto",
          "http://[::1]/server-status?auto", "http://localhost/server-status?auto"}) {
        if (candidates.front() != address) {
            candidates.emplace_back(address);
        }
    }
    return candidates;
}

// Written beside and renamed over the old file, so that the console never reads half an address.
bool Store(const std::string& programFolder, const std::string& address) {
    const std::string path = programFolder + "/" + std::string(kStatusAddressFile);
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << address << "\n";
        if (!out.flush()) {
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2 || strcasecmp(argv[1], "/f") != 0) {
        std::cerr << "用法: wmiadap /f\n";
        return 2;
    }
    const std::string programFolder = PosixShell::ExecutableFolder();
    for (const std::string& address : Candidates(programFolder)) {
        auto page = FetchStatusPage(address, kProbeTimeout);
        if (!page) {
            std::cout << address << ": " << page.failure().description << "\n";
            continue;
        }
        if (auto status = ParseWebServerStatus(*page); !status) {
            std::cout << address << ": " << status.failure().description << "\n";
            continue;
        }
        if (!Store(programFolder, address)) {
            std::cerr << "无法保存计数器来源: " << programFolder << "\n";
            return 1;
        }
        std::cout << "Web 服务计数器来源: " << address << "\n";
        return 0;
    }
    std::cerr << "没有找到 Web 服务器的状态页 (mod_status)。\n";
    return 1;
}
