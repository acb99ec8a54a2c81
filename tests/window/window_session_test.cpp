// The window beside other clients of its X server: what the viewer loads
// to show its picture, a window manager's frame and panel, another client
// destroying the window, and the server itself going away. In every case
// nothing but the viewer's own messages reaches its output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <X11/Xatom.h>

#include "tests/window/window_harness.h"

namespace {

using namespace window_harness;

std::string hex(Window window)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", window);
    return text;
}

// Neither OpenGL (and LLVM behind Mesa), audio, D-Bus, nor the terminal's
// libchafa (and GLib behind it): the window needs none of them.
TEST(WindowSession, NoOpenGlLlvmAudioDbusOrChafaIsLoadedWhileThePictureIsShown)
{
    Session session(1920, 1600, full_interlaced_local_map().file);
    wait_for_window(session.server, session.viewer);
    std::ifstream maps("/proc/" + std::to_string(session.viewer.pid()) + "/maps");
    std::string line;
    int libraries = 0;
    while (std::getline(maps, line)) {
        if (line.find(".so") != std::string::npos) ++libraries;
        for (const char* name : {"/libGL", "/libEGL", "/libGLX", "/libLLVM", "/libgallium", "_dri.so", "/libvulkan",
                                 "/libchafa", "/libglib", "/libdbus", "/libasound", "/libpulse", "/libpipewire",
                                 "/libSDL2"})
            EXPECT_EQ(line.find(name), std::string::npos) << line;
    }
    EXPECT_GT(libraries, 0) << "no libraries in the process's maps";
    session.key("Escape");
    ASSERT_TRUE(session.viewer.wait(EXIT_WAIT)) << session.viewer.describe();
    EXPECT_TRUE(session.viewer.exited_with(0)) << session.viewer.describe();
    EXPECT_EQ(session.viewer.output(), output_before_display(session.path));
}

TEST(WindowSession, WindowDestroyedByAnotherClientEndsTheDisplayAsACloseDoes)
{
    Session session(1920, 1600, small_screen_two_colours().file);
    const Window window = wait_for_window(session.server, session.viewer);
    run_tool(session.server, {"xdotool", "windowclose", hex(window)});
    ASSERT_TRUE(session.viewer.wait(EXIT_WAIT)) << session.viewer.describe();
    EXPECT_TRUE(session.viewer.exited_with(0)) << session.viewer.describe();
    EXPECT_EQ(session.viewer.output(), output_before_display(session.path));
}

// The server ended (politely, or killed) while the picture is shown: the
// viewer ends with its message and status 1, neither hanging in a teardown
// over the dead connection nor printing Xlib's messages.
class DisplayLoss : public testing::TestWithParam<int> {};

TEST_P(DisplayLoss, EndsTheRunWithItsMessageAndStatusOne)
{
    Session session(1920, 1600, small_screen_two_colours().file);
    wait_for_window(session.server, session.viewer);
    session.server.abandon_connection();
    kill(session.server.process().pid(), GetParam());
    ASSERT_TRUE(session.viewer.wait(EXIT_WAIT)) << session.viewer.describe();
    EXPECT_TRUE(session.viewer.exited_with(1)) << session.viewer.describe();
    EXPECT_EQ(session.viewer.output(), output_before_display(session.path) + LOST_MESSAGE);
}

INSTANTIATE_TEST_SUITE_P(Signals, DisplayLoss, testing::Values(SIGTERM, SIGKILL),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// Without a server or a terminal nothing shows the picture, and no library
// adds a word of its own to the viewer's message (libwayland, asked for a
// server it was never named, would complain about XDG_RUNTIME_DIR).
TEST(WindowSession, UnreachableDisplayFallsBackWithOnlyTheViewersMessage)
{
    const std::string path = write_temp_file("picture.gif", small_screen_two_colours().file);
    std::vector<std::string> env = viewer_extras();
    env.insert(env.end(), {"DISPLAY=:65000", "XDG_RUNTIME_DIR="});
    Child viewer({TGVIEW_BINARY, path}, environment_with(env));
    ASSERT_TRUE(viewer.wait(10s)) << viewer.describe();
    EXPECT_TRUE(viewer.exited_with(1)) << viewer.describe();
    EXPECT_EQ(viewer.output(), output_before_display(path) + NO_DISPLAY_MESSAGE);
}

// A panel along the screen's foot, as a desktop's taskbar: a dock window
// that reserves its height, which the window manager leaves out of the
// usable area it publishes.
class Panel {
public:
    Panel(Display* display, int screen_width, int screen_height, int height) : display_(display)
    {
        window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, screen_height - height,
                                      static_cast<unsigned>(screen_width), static_cast<unsigned>(height), 0, 0, 0);
        const Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
        const long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, screen_width - 1};
        XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
        XMapWindow(display, window_);
        XSync(display, False);
    }
    ~Panel() { XDestroyWindow(display_, window_); }
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

private:
    Display* display_;
    Window window_;
};

// A 1920x1200 screen, where 1600x1200 would fit if nothing else were on it:
// under openbox with a 40-pixel panel, the window with its frame lies in
// the usable area, at 4:3, showing every frame pixel, and it has that size
// from the moment it is shown (a window fitted to its frame only after it
// was mapped would be seen jumping).
TEST(WindowSession, UnderAWindowManagerTheFramedWindowFitsTheUsableArea)
{
    constexpr int W = 1920, H = 1200, PANEL = 40;
    Xvfb server(W, H);
    Display* display = server.display();
    // The panel is up before the manager, which takes it over as it starts.
    Panel panel(display, W, H, PANEL);
    Child manager({"openbox", "--sm-disable"}, server.environment());
    ASSERT_TRUE(wait_for_root_property(display, "_NET_WORKAREA", {0, 0, W, H - PANEL})) << manager.describe();
    ASSERT_TRUE(wait_for_manager(display)) << manager.describe();

    const Fixture fixture = full_interlaced_local_map();
    const std::string path = write_temp_file("picture.gif", fixture.file);
    MapWatch watch(server.name());
    Child viewer({TGVIEW_BINARY, path}, server.environment(true));
    const Window client = wait_for_window(server, viewer);
    // The final state: the window and its frame unchanged for a while.
    Geometry inside = geometry_of(display, client), frame = geometry_of(display, frame_of(display, client));
    for (auto still_since = Clock::now(), end = still_since + WINDOW_WAIT;
         Clock::now() - still_since < 500ms && Clock::now() < end;) {
        std::this_thread::sleep_for(20ms);
        const Geometry now = geometry_of(display, client), framed = geometry_of(display, frame_of(display, client));
        if (now != inside || framed != frame) still_since = Clock::now();
        inside = now;
        frame = framed;
    }
    expect_window_shows(server, client, fixture.expected, inside.width, inside.height);
    const Geometry usable{0, 0, W, H - PANEL};
    EXPECT_TRUE(within(frame, usable)) << "frame " << text(frame) << " not within " << text(usable);
    EXPECT_TRUE(frame.width > inside.width && frame.height > inside.height) << "no frame around the window";
    EXPECT_LE(std::abs(inside.width * 3 - inside.height * 4), 4) << text(inside) << " is not 4:3";
    const auto sizes = watch.sizes_since_mapped(client);
    EXPECT_FALSE(sizes.empty()) << "the window's mapping was not seen";
    for (const auto& [width, height] : sizes)
        EXPECT_TRUE(width == inside.width && height == inside.height)
            << "shown at " << width << "x" << height << " before its final " << text(inside);
    run_tool(server, {"xdotool", "key", "Escape"});
    ASSERT_TRUE(viewer.wait(EXIT_WAIT)) << viewer.describe();
    EXPECT_TRUE(viewer.exited_with(0)) << viewer.describe();
}

}  // namespace
