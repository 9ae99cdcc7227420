// Start-up time, from exec to the first window on screen, of the console against a baseline
// program, on the X display of $DISPLAY (bench/startup.sh runs it under Xvfb).
//
//   startup_bench PAIRS BASELINE CONSOLE [CONSOLE ARGUMENTS...]
//
// Runs the two programs alternately, PAIRS times each after one warm-up run each. A run starts at
// the spawn and ends when the program has drawn into its first mapped top-level window (the X
// server's DAMAGE report); the time the window was mapped is kept too. The program is then killed.
// Prints every pair, then the medians and the least times (the runs a busy machine disturbed
// least) and the ratios of the drawn times.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Times {
    double mapped = -1;  // ms from the spawn to the map of the program's first window
    double drawn = -1;   // ms from the spawn to the first drawing into a mapped window of it
};

class Display {
public:
    Display() : xcb_(xcb_connect(nullptr, nullptr)) {}
    ~Display() { xcb_disconnect(xcb_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool Open() {
        if (xcb_connection_has_error(xcb_)) {
            return false;
        }
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(xcb_, &xcb_damage_id);
        if (damage == nullptr || !damage->present) {
            return false;
        }
        damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
        std::free(xcb_damage_query_version_reply(xcb_, xcb_damage_query_version(xcb_, 1, 1), nullptr));
        // Every top-level window's creation and map is reported as a change of the root's children.
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(xcb_)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(xcb_, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(xcb_);
        pidAtom_ = Atom("_NET_WM_PID");
        return true;
    }

    // Spawns `args` and waits (at most 30 s) for its first window to be mapped and drawn into.
    Times Run(const std::vector<std::string>& args) {
        Drain();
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
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        Times times;
        if (rc != 0) {
            return times;
        }
        const auto since = [start] {
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        };
        std::set<xcb_window_t> mapped;
        const auto deadline = start + std::chrono::seconds(30);
        pollfd x{xcb_get_file_descriptor(xcb_), POLLIN, 0};
        while (times.drawn < 0 && Clock::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(xcb_)) {
                const int type = event->response_type & 0x7F;
                if (type == XCB_CREATE_NOTIFY) {
                    // Watched from its creation, before the program can draw into it.
                    const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                    xcb_damage_create(xcb_, xcb_generate_id(xcb_), created->window,
                                      XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                    xcb_flush(xcb_);
                } else if (type == XCB_MAP_NOTIFY) {
                    const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                    const double now = since();
                    if (WindowPid(map->window) == pid) {
                        mapped.insert(map->window);
                        if (times.mapped < 0) {
                            times.mapped = now;
                        }
                    }
                } else if (type == damageEvent_) {
                    const auto* damage = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                    if (mapped.count(damage->drawable) != 0 && times.drawn < 0) {
                        times.drawn = since();
                    }
                }
                std::free(event);
            }
            if (times.drawn < 0) {
                ::poll(&x, 1, 100);
            }
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return times;
    }

private:
    void Drain() {
        xcb_aux_sync();
        while (xcb_generic_event_t* stale = xcb_poll_for_event(xcb_)) {
            std::free(stale);
        }
    }
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(xcb_, xcb_get_input_focus(xcb_), nullptr)); }

    xcb_atom_t Atom(const char* name) {
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            xcb_, xcb_intern_atom(xcb_, 0, static_cast<uint16_t>(std::char_traits<char>::length(name)), name),
            nullptr);
        const xcb_atom_t value = atom != nullptr ? atom->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(atom);
        return value;
    }

    // The process that made `window`, as the window says (_NET_WM_PID); -1 when it does not say.
    pid_t WindowPid(xcb_window_t window) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            xcb_, xcb_get_property(xcb_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t pid = -1;
        if (reply != nullptr && xcb_get_property_value_length(reply) == 4) {
            pid = static_cast<pid_t>(*static_cast<const uint32_t*>(xcb_get_property_value(reply)));
        }
        std::free(reply);
        return pid;
    }

    xcb_connection_t* xcb_;
    int damageEvent_ = -1;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
};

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

    Display display;
    if (!display.Open()) {
        std::fprintf(stderr, "cannot use the X display (with its DAMAGE extension)\n");
        return 1;
    }
    display.Run(baseline);  // warm-up: page cache, font cache
    display.Run(console);
    std::vector<double> baseMapped, baseDrawn, consoleMapped, consoleDrawn;
    std::printf("%-6s %12s %12s %12s %12s\n", "pair", "base_map_ms", "base_draw_ms", "cons_map_ms",
                "cons_draw_ms");
    for (int i = 0; i < pairs; ++i) {
        const Times b = display.Run(baseline);
        const Times c = display.Run(console);
        if (b.drawn < 0 || c.drawn < 0) {
            std::fprintf(stderr, "pair %d: a program showed no window\n", i + 1);
            return 1;
        }
        baseMapped.push_back(b.mapped);
        baseDrawn.push_back(b.drawn);
        consoleMapped.push_back(c.mapped);
        consoleDrawn.push_back(c.drawn);
        std::printf("%-6d %12.1f %12.1f %12.1f %12.1f\n", i + 1, b.mapped, b.drawn, c.mapped, c.drawn);
    }
    std::printf("median %12.1f %12.1f %12.1f %12.1f\n", Median(baseMapped), Median(baseDrawn),
                Median(consoleMapped), Median(consoleDrawn));
    const auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    std::printf("least  %12.1f %12.1f %12.1f %12.1f\n", least(baseMapped), least(baseDrawn),
                least(consoleMapped), least(consoleDrawn));
    std::printf("ratio (console / baseline, first drawn window): %.2f median, %.2f least\n",
                Median(consoleDrawn) / Median(baseDrawn), least(consoleDrawn) / least(baseDrawn));
    return 0;
}
