// The start-up benchmark's probe: runs one program on the X server named by
// DISPLAY and reports, from the server's own events, how long it took from
// exec to its window being mapped (MapNotify) and to its picture being
// drawn (the first damage report that covers the whole window), and the
// program's peak resident memory. With nothing else on the server, the
// program's top-level windows are the root window's children.
//
//   tgview_startup_probe PROGRAM [ARGUMENT...]
//
// prints "MAPPED_MS DRAWN_MS PEAK_RSS_KB" and ends the program with SIGTERM
// once its window has been quiet for a moment. Exit status 1 when the
// program showed no drawn window in time.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the window must stay undrawn after its picture before the run
// ends, and how long a program may take to draw at all.
constexpr auto QUIET = 300ms;
constexpr auto GIVE_UP = 10s;

// Milliseconds from `start` to `then`.
double milliseconds(Clock::time_point start, Clock::time_point then)
{
    return std::chrono::duration<double, std::milli>(then - start).count();
}

// The program, started with its output discarded.
std::optional<pid_t> spawn(char** argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return std::nullopt;
    return pid;
}

// What the probe has seen of the program's windows.
struct Timeline {
    Clock::time_point start;
    std::optional<Clock::time_point> mapped, drawn, last_damage;
};

// Takes one event: new top-level windows get a damage watch; the first
// map and the first whole-window drawing are timed.
void take(Display* display, int damage_base, const XEvent& event, Timeline& seen)
{
    const Clock::time_point now = Clock::now();
    if (event.type == CreateNotify) {
        XDamageCreate(display, event.xcreatewindow.window, XDamageReportRawRectangles);
        XFlush(display);
    } else if (event.type == MapNotify && !seen.mapped) {
        seen.mapped = now;
    } else if (event.type == damage_base + XDamageNotify) {
        const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
        seen.last_damage = now;
        const bool whole = damage.area.width >= damage.geometry.width && damage.area.height >= damage.geometry.height;
        if (whole && seen.mapped && !seen.drawn) seen.drawn = now;
    }
}

// Waits for the events of one run until the picture is drawn and has been
// left alone for a moment; false where that does not happen in time.
bool watch(Display* display, int damage_base, pid_t program, Timeline& seen)
{
    const int connection = ConnectionNumber(display);
    while (Clock::now() - seen.start < GIVE_UP) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            take(display, damage_base, event, seen);
        }
        if (seen.drawn && Clock::now() - *seen.last_damage > QUIET) return true;
        if (waitpid(program, nullptr, WNOHANG) == program) return false;
        pollfd ready{connection, POLLIN, 0};
        poll(&ready, 1, 10);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    int damage_base = 0, damage_error_base = 0;
    if (display == nullptr || !XDamageQueryExtension(display, &damage_base, &damage_error_base)) {
        std::fprintf(stderr, "no X server with the DAMAGE extension\n");
        return 2;
    }
    // A window may be gone or input-only when its damage watch is asked
    // for; that refusal is no failure of the probe.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    Timeline seen;
    seen.start = Clock::now();
    const std::optional<pid_t> program = spawn(argv + 1);
    if (!program) {
        std::fprintf(stderr, "cannot run %s\n", argv[1]);
        return 2;
    }
    const bool drawn = watch(display, damage_base, *program, seen);
    kill(*program, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(*program, &status, 0, &usage);
    if (!drawn) {
        std::fprintf(stderr, "%s showed no drawn window\n", argv[1]);
        return 1;
    }
    std::printf("%.1f %.1f %ld\n", milliseconds(seen.start, *seen.mapped), milliseconds(seen.start, *seen.drawn),
                usage.ru_maxrss);
    return 0;
}
