/*
 * Stops a test web server together with its process group, and moves an earlier start's error log
 * aside before a restart.
 */
#include "support/ServerProcess.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace testing_support {

void EndServer(pid_t& pid) {
    if (pid < 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    // 100 checks 50 ms apart give the server 5 s to exit on SIGTERM; after that the negated pid
    // sends SIGKILL to its whole group.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

void SetAsideErrorLog(const TempFolder& folder, int start) {
    if (start > 0) {
        ::rename(folder.File("error.log").c_str(), folder.File("error.log." + std::to_string(start)).c_str());
    }
}

}  // namespace testing_support
