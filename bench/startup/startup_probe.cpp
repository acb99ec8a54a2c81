// The start-up benchmark's probe: runs one program on the X server named by
// DISPLAY and reports, from the server's own events, how long it took from
// exec to its picture being drawn, its peak resident memory and the shared
// libraries it has mapped while its picture is shown.
//
//   tgview_startup_probe --palette-picture GIF PICTURE
//       writes the GIF's picture as the floor programs read it;
//   tgview_startup_probe [--check PICTURE] [--aspect A:D] [--tolerance N]
//                        [--allowed FRACTION] PROGRAM [ARGUMENT...]
//       prints "DRAWN_MS PEAK_RSS_KIB LIBRARIES WIDTHxHEIGHT".
//
// The program's windows are the root window's new children made by a client
// other than those there before it started (a window manager's frames are
// not its own); each is watched for damage from the moment it is created,
// before it can be mapped. Drawn is the last damage report after which the
// window stays unchanged for a quiet while; with --check, the window is
// then read back and must show the picture. The program is ended with
// SIGTERM. Exit status 1 when it showed no such window in time.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/startup/picture_check.h"
#include "bench/startup/probed_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the window must stay unchanged after its last damage, and how
// long a program may take to draw at all.
constexpr auto QUIET = 200ms;
constexpr auto GIVE_UP = 10s;

// The client a resource belongs to, as its identifier's high bits. Xlib's
// public Display has the connection's resource base and mask as private3
// and private4 (Xlibint.h names them).
XID client_of(Display* display, XID resource)
{
    return resource & ~reinterpret_cast<_XPrivDisplay>(display)->private4;
}

// The clients with windows on the screen before the program started, and
// the probe itself.
std::set<XID> clients_before(Display* display)
{
    std::set<XID> clients{client_of(display, reinterpret_cast<_XPrivDisplay>(display)->private3)};
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        for (unsigned int i = 0; i < count; ++i) clients.insert(client_of(display, children[i]));
    if (children) XFree(children);
    return clients;
}

// What the probe has seen of the program's windows.
struct Watch {
    std::set<XID> others;
    std::vector<Window> windows;
    Clock::time_point start;
    std::optional<Clock::time_point> last_damage;
};

// Takes one event: the program's new windows get a damage watch at once,
// and their damage is timed.
void take(Display* display, int damage_base, const XEvent& event, Watch& seen)
{
    if (event.type == CreateNotify && !seen.others.contains(client_of(display, event.xcreatewindow.window))) {
        XDamageCreate(display, event.xcreatewindow.window, XDamageReportRawRectangles);
        XFlush(display);
        seen.windows.push_back(event.xcreatewindow.window);
    } else if (event.type == damage_base + XDamageNotify) {
        seen.last_damage = Clock::now();
    }
}

// The program's largest window on the screen, if one is.
std::optional<Window> shown_window(Display* display, const Watch& seen)
{
    std::optional<Window> largest;
    long area = 0;
    for (Window window : seen.windows) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) continue;
        if (static_cast<long>(attributes.width) * attributes.height > area) {
            area = static_cast<long>(attributes.width) * attributes.height;
            largest = window;
        }
    }
    return largest;
}

// Waits until a window of the program is shown, has been damaged and has
// since stayed unchanged for the quiet while; that window.
std::optional<Window> watch(Display* display, int damage_base, pid_t program, Watch& seen)
{
    const int connection = ConnectionNumber(display);
    while (Clock::now() - seen.start < GIVE_UP) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            take(display, damage_base, event, seen);
        }
        if (seen.last_damage && Clock::now() - *seen.last_damage > QUIET)
            if (auto window = shown_window(display, seen)) return window;
        if (waitpid(program, nullptr, WNOHANG) == program) return std::nullopt;
        pollfd ready{connection, POLLIN, 0};
        poll(&ready, 1, 5);
    }
    return std::nullopt;
}

// The probe's settings from its options; the program's arguments follow.
struct Options {
    const char* check = nullptr;
    Likeness likeness;
    char** program = nullptr;
};

std::optional<Options> options_from(int argc, char** argv)
{
    Options options;
    Likeness& likeness = options.likeness;
    int at = 1;
    for (; at + 1 < argc && std::strncmp(argv[at], "--", 2) == 0; at += 2) {
        const std::string name = argv[at];
        const char* value = argv[at + 1];
        bool understood = true;
        if (name == "--check")
            options.check = value;
        else if (name == "--aspect")
            understood = std::sscanf(value, "%d:%d", &likeness.aspect_across, &likeness.aspect_down) == 2 &&
                         likeness.aspect_across > 0 && likeness.aspect_down > 0;
        else if (name == "--tolerance")
            likeness.tolerance = std::atoi(value);
        else if (name == "--allowed")
            likeness.allowed = std::atof(value);
        else
            understood = false;
        if (!understood) return std::nullopt;
    }
    if (at >= argc) return std::nullopt;
    options.program = argv + at;
    return options;
}

int make_picture(const char* gif, const char* output)
{
    static PalettePicture picture;
    if (picture_from_gif(gif, picture) && write_palette_picture(output, picture)) return 0;
    std::fprintf(stderr, "cannot make the picture of %s\n", gif);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--palette-picture") == 0) return make_picture(argv[2], argv[3]);
    const std::optional<Options> options = options_from(argc, argv);
    static PalettePicture picture;
    if (!options || (options->check && !read_palette_picture(options->check, picture))) {
        std::fprintf(stderr, "usage: %s [--check PICTURE] [--aspect A:D] [--tolerance N] [--allowed FRACTION] "
                             "PROGRAM [ARGUMENT...]\n", argv[0]);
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

    Watch seen;
    seen.others = clients_before(display);
    seen.start = Clock::now();
    const std::optional<pid_t> program = spawn_quiet(options->program);
    if (!program) {
        std::fprintf(stderr, "cannot run %s\n", options->program[0]);
        return 2;
    }
    const std::optional<Window> window = watch(display, damage_base, *program, seen);
    const int libraries = libraries_mapped(*program);
    std::string wrong = window ? "" : "no window was drawn";
    if (window && options->check) wrong = differences(display, *window, picture, options->likeness);
    XWindowAttributes attributes{};
    if (window) XGetWindowAttributes(display, *window, &attributes);
    kill(*program, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(*program, &status, 0, &usage);
    if (!wrong.empty()) {
        std::fprintf(stderr, "%s: %s\n", options->program[0], wrong.c_str());
        return 1;
    }
    std::printf("%.1f %ld %d %dx%d\n", std::chrono::duration<double, std::milli>(*seen.last_damage - seen.start).count(),
                usage.ru_maxrss, libraries, attributes.width, attributes.height);
    return 0;
}
