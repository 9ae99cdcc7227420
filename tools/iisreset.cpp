// Stand-in for the Windows web server restart: runs the restart command of the web server host
// that stands in for IIS (the environment variable TESVO_IISRESET_COMMAND, else RestartCommand of
// the metabase store's W3SVC object: a command line with Windows quoting, started without any
// shell), after the store's ConfigTestCommand has passed, and waits for it a bounded time.
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/CommandLine.h"
#include "platform/WebServerControl.h"
#include "platform/posix/PosixShell.h"
#include "platform/posix/Spawn.h"
#include "platform/posix/WebServerControl.h"

int main(int argc, char** argv) {
    if (argc > 1) {
        std::fprintf(stderr, "iisreset: 此替代程序不接受参数（%s）。\n", argv[1]);
        return 2;
    }
    const std::string folder = platform::posix::PosixShell::ExecutableFolder();
    const auto checked = platform::posix::CheckedWebServerCommands(folder);
    if (!checked) {
        std::fprintf(stderr, "iisreset: %s\n", checked.failure().description.c_str());
        return 1;
    }
    const platform::posix::WebServerCommands& commands = checked.value();
    const char* command = commands.restart.c_str();
    std::printf("正在尝试停止并重新启动 Web 服务器: %s\n", command);
    std::fflush(stdout);
    platform::posix::SpawnStreams streams;
    streams.outputFd = -2;
    auto pid = platform::posix::Spawn(platform::ToPosixArguments(command), folder, streams);
    if (!pid) {
        std::fprintf(stderr, "iisreset: %s\n", pid.failure().description.c_str());
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + platform::kRestartCommandWait;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(*pid, &status, WNOHANG);
        if (done == *pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                std::printf("Web 服务器已成功重新启动。\n");
                return 0;
            }
            std::fprintf(stderr, "iisreset: 重新启动命令失败（%s %d）。\n",
                         WIFEXITED(status) ? "退出码" : "信号",
                         WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
            return 1;
        }
        if ((done < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "iisreset: 重新启动命令在 %lld 秒内没有结束。\n",
                         static_cast<long long>(platform::kRestartCommandWait.count()));
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
