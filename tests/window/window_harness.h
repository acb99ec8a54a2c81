// The window tests' harness over the X test session (tests/support/
// x_session.h): private Xvfb servers, the viewer and the X tools (xdotool,
// xwd) run as child processes, window captures compared with what the
// frame and its palette should show, and the fixtures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/gif_writer.h"
#include "tests/support/run_gif.h"
#include "tests/support/x_session.h"

namespace window_harness {

using namespace std::chrono_literals;
using gif_writer::Bytes;
using gif_writer::Colour;
using Clock = std::chrono::steady_clock;

constexpr int FRAME_W = 320;
constexpr int FRAME_H = 200;
// How long the program may take to show its window (a sanitizer build is
// slow to start) and to end after a key.
constexpr auto WINDOW_WAIT = 20s;
constexpr auto EXIT_WAIT = 5s;

// The environment without any display, with `extra` in place of any
// variables of the same names.
std::vector<std::string> environment_with(const std::vector<std::string>& extra);
// What the viewer runs with besides: in a sanitizer build, the libraries
// kept loaded and the leak suppressions for them.
std::vector<std::string> viewer_extras();
using x_session::pointers;
using x_session::temporary_file;

// A child process in its own session (so without a controlling terminal),
// its output in a file; ended and reaped if still running at the end, and
// killed by the system should the test process die first.
using Child = x_session::Process;

// A private X server, so that tests can run side by side: on the first
// free display number of TGVIEW_TEST_DISPLAYS (a range such as "40-59")
// where that is set, else on one Xvfb chooses as free.
class Xvfb {
public:
    // `options`: Xvfb's own besides the screen's (such as "-extension",
    // "RENDER").
    Xvfb(int width, int height, std::vector<std::string> options = {});
    ~Xvfb()
    {
        if (display_) XCloseDisplay(display_);
        stop();
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& name() const { return server_.name(); }
    Display* display() const { return display_; }
    // The server's process, for the tests that end it.
    Child& process() { return server_.process(); }
    // The environment of a program on this server; the viewer's if `viewer`.
    std::vector<std::string> environment(bool viewer = false) const
    {
        std::vector<std::string> extra{"DISPLAY=" + name()};
        if (viewer)
            for (const std::string& e : viewer_extras()) extra.push_back(e);
        return environment_with(extra);
    }
    // Lets go of the tests' own connection without a word to the server,
    // which is gone or about to go (Xlib would end the test process on
    // the first request over a dead connection). The connection is kept
    // where the leak checker sees it, as never closed on purpose.
    void abandon_connection()
    {
        static auto* abandoned = new std::vector<Display*>;
        abandoned->push_back(display_);
        display_ = nullptr;
    }
    // Ends the server with SIGTERM unless it has ended already.
    void stop() { server_.stop(); }

private:
    x_session::XServer server_;
    Display* display_ = nullptr;
};

// The viewer's last message where it finds no display, and where the
// display it showed the picture on is lost.
constexpr const char* NO_DISPLAY_MESSAGE = "No display is available to show the picture on.\n";
constexpr const char* LOST_MESSAGE = "The connection to the display was lost; the picture's window is gone.\n";

// What the viewer prints for a file before it shows the picture: taken
// from a run with no display at all, less its last message.
std::string output_before_display(const std::string& path);

// Runs an X tool (xdotool, xwd) on the server and waits for it.
void run_tool(const Xvfb& server, std::vector<std::string> argv);
// The viewer's top-level window, once it is mapped (framed or not).
std::optional<Window> mapped_window_of(Display* display, pid_t pid);
Window wait_for_window(const Xvfb& server, Child& viewer);
std::string window_title(Display* display, Window window);

// A window's place on the screen and its size.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
};
Geometry geometry_of(Display* display, Window window);
// The window's outermost ancestor below the root: the manager's frame.
Window frame_of(Display* display, Window window);
bool within(const Geometry& inner, const Geometry& outer);
std::string text(const Geometry& g);

// The first cardinals of a property of the root window, and a wait until
// they are `want`.
std::vector<long> root_cardinals(Display* display, const char* name);
bool wait_for_root_property(Display* display, const char* name, const std::vector<long>& want);

// Waits until a window manager manages new windows: it takes a probe
// window of the tests' own over (gives it WM_STATE), made again until one
// is. Its root properties are no sign: openbox publishes them before it
// is ready, and a window mapped meanwhile is never managed nor shown.
bool wait_for_manager(Display* display);

// The sizes the top-level windows made after it began had on the screen
// from the moment each was first mapped: watched on a connection of its
// own, whose structure events a thread reads as they come, so that a
// change between two looks is not missed.
class MapWatch {
public:
    explicit MapWatch(const std::string& display_name);
    ~MapWatch();
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    // The sizes `window` had from its first mapping on, oldest first.
    std::vector<std::pair<int, int>> sizes_since_mapped(Window window);

private:
    void read_events();
    void take(const XEvent& event);

    struct Seen {
        int width = 0, height = 0;
        bool mapped = false;
        std::vector<std::pair<int, int>> since_mapped;
    };
    Display* display_;
    std::mutex mutex_;  // over windows_
    std::map<Window, Seen> windows_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// A capture of a window, as 8-bit red, green and blue.
using x_session::Capture;

Capture capture_window(const Xvfb& server, Window window);

// What the window should show: frame indices and the file's 8-bit palette.
struct Expected {
    std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(FRAME_W * FRAME_H, 0);
    std::vector<Colour> palette = std::vector<Colour>(256, Colour{0, 0, 0});
};

// The centre of every frame pixel's place against its expected colour, and
// the bars against black; the first few differences.
std::string differences(const Capture& capture, const Expected& expected);
// Captures until the window shows the expected picture (it may still be
// drawing when first mapped), and reports what it showed last otherwise.
void expect_window_shows(const Xvfb& server, Window window, const Expected& expected, int width, int height);

struct Fixture {
    Bytes file;
    Expected expected;
};
// A full 320x200 interlaced image of random indices whose local map
// replaces the global one.
Fixture full_interlaced_local_map();
// A 120x80 screen with a 2-colour map, whose image also uses indices 2 and
// 3: those show black, and the frame beyond the screen shows colour 0.
Fixture small_screen_two_colours();

// One viewer run in a window on a private server.
struct Session {
    Session(int screen_width, int screen_height, const Bytes& file)
        : server(screen_width, screen_height),
          path(write_temp_file("picture.gif", file)),
          viewer({TGVIEW_BINARY, path}, server.environment(true))
    {
    }
    void key(const std::string& keys)
    {
        std::vector<std::string> argv{"xdotool", "key"};
        std::istringstream words(keys);
        for (std::string word; words >> word;) argv.push_back(word);
        run_tool(server, argv);
    }
    Xvfb server;
    std::string path;
    Child viewer;
};

}  // namespace window_harness
