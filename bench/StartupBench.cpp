// Start-up time, from exec to the first window on screen, of the console against a baseline
// program, on the X display of $DISPLAY (bench/startup.sh runs it under Xvfb).
//
//   startup_bench PAIRS BASELINE CONSOLE [CONSOLE ARGUMENTS...]
//
// Runs the two programs alternately, PAIRS times each after one warm-up run each. A run starts at
// the spawn and ends when the X server reports the program's first top-level window mapped; the
// program is then killed. Prints every pair, then the medians and their ratio.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
    xcb_connection_t* xcb = nullptr;
    ~Connection() {
        if (xcb != nullptr) {
            xcb_disconnect(xcb);
        }
    }
};

// Milliseconds from the spawn of `args` to the first map of a top-level window; negative when the
// program ended or showed nothing within 30 s.
double TimeToFirstWindow(xcb_connection_t* xcb, const std::vector<std::string>& args) {
    // Events of earlier runs (their windows going away) are not this run's.
    while (xcb_generic_event_t* stale = xcb_poll_for_event(xcb)) {
        std::free(stale);
    }
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = Clock::now();
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    posix_spawn_file_actions_destroy(&actions);

    double spent = -1;
    const auto deadline = start + std::chrono::seconds(30);
    pollfd x{xcb_get_file_descriptor(xcb), POLLIN, 0};
    while (spent < 0 && Clock::now() < deadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(xcb)) {
            if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY && spent < 0) {
                spent = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            }
            std::free(event);
        }
        if (spent < 0) {
            ::poll(&x, 1, 100);
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return spent;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PAIRS BASELINE CONSOLE [CONSOLE ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    const int pairs = std::max(1, std::atoi(argv[1]));
    const std::vector<std::string> baseline{argv[2]};
    const std::vector<std::string> console(argv + 3, argv + argc);

    Connection connection;
    connection.xcb = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection.xcb)) {
        std::fprintf(stderr, "cannot connect to the X display\n");
        return 1;
    }
    // Every top-level window's map is reported as a change of the root window's children.
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.xcb)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection.xcb, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection.xcb);

    TimeToFirstWindow(connection.xcb, baseline);  // warm-up: page cache, font cache
    TimeToFirstWindow(connection.xcb, console);
    std::vector<double> baseTimes;
    std::vector<double> consoleTimes;
    std::printf("%-6s %12s %12s\n", "pair", "baseline_ms", "console_ms");
    for (int i = 0; i < pairs; ++i) {
        const double b = TimeToFirstWindow(connection.xcb, baseline);
        const double c = TimeToFirstWindow(connection.xcb, console);
        if (b < 0 || c < 0) {
            std::fprintf(stderr, "pair %d: a program showed no window\n", i + 1);
            return 1;
        }
        baseTimes.push_back(b);
        consoleTimes.push_back(c);
        std::printf("%-6d %12.1f %12.1f\n", i + 1, b, c);
    }
    const double b = Median(baseTimes);
    const double c = Median(consoleTimes);
    std::printf("median %12.1f %12.1f\nratio  %.2f\n", b, c, c / b);
    return 0;
}
