// The window on a screen of several monitors (made with xrandr
// --setmonitor on Xvfb): it opens on one of them, the one holding the
// focused window, else the pointer, centred there and sized from that
// monitor alone, never across the seam between two.
#include <gtest/gtest.h>

#include "tests/window/window_harness.h"

namespace {

using namespace window_harness;

struct MonitorCase {
    const char* name;
    int screen_width, screen_height;
    std::vector<Geometry> monitors;
    // Where the pointer is, and the window that has the keyboard, if any.
    int pointer_x, pointer_y;
    std::optional<Geometry> focused;
    bool manager;
    // The monitor the window goes to, and (with no manager) its place.
    int monitor;
    std::optional<Geometry> window;
};

void PrintTo(const MonitorCase& c, std::ostream* out)
{
    *out << c.name;
}

// RandR's monitors on the server: the first in the place of the output's
// own, the others beside it.
void set_monitors(const Xvfb& server, const std::vector<Geometry>& monitors)
{
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Geometry& m = monitors[i];
        run_tool(server, {"xrandr", "--setmonitor", "M" + std::to_string(i),
                          std::to_string(m.width) + "/300x" + std::to_string(m.height) + "/200+" +
                              std::to_string(m.x) + "+" + std::to_string(m.y),
                          i == 0 ? "screen" : "none"});
    }
}

// A window of another client that takes the keyboard.
Window focused_window(Display* display, const Geometry& place)
{
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), place.x, place.y,
                                              static_cast<unsigned>(place.width), static_cast<unsigned>(place.height),
                                              0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    for (int tries = 0; tries < 100; ++tries) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, window, &attributes);
        if (attributes.map_state == IsViewable) break;
        std::this_thread::sleep_for(20ms);
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    return window;
}

// The window's place once it has stood still for half a second.
Geometry settled(Display* display, Window window)
{
    Geometry last = geometry_of(display, window);
    for (auto still_since = Clock::now(), end = still_since + WINDOW_WAIT;
         Clock::now() - still_since < 500ms && Clock::now() < end;) {
        std::this_thread::sleep_for(20ms);
        const Geometry now = geometry_of(display, window);
        if (now != last) still_since = Clock::now();
        last = now;
    }
    return last;
}

class WindowMonitors : public testing::TestWithParam<MonitorCase> {};

TEST_P(WindowMonitors, OpensOnOneMonitorSizedFromIt)
{
    const MonitorCase& c = GetParam();
    Xvfb server(c.screen_width, c.screen_height);
    Display* display = server.display();
    set_monitors(server, c.monitors);
    run_tool(server, {"xdotool", "mousemove", std::to_string(c.pointer_x), std::to_string(c.pointer_y)});
    std::optional<Child> manager;
    if (c.manager) {
        manager.emplace(std::vector<std::string>{"openbox", "--sm-disable"}, server.environment());
        ASSERT_TRUE(wait_for_root_property(display, "_NET_WORKAREA", {0, 0, c.screen_width, c.screen_height}))
            << manager->describe();
        ASSERT_TRUE(wait_for_manager(server.display())) << manager->describe();
    }
    if (c.focused) focused_window(display, *c.focused);

    const Fixture fixture = full_interlaced_local_map();
    const std::string path = write_temp_file("picture.gif", fixture.file);
    Child viewer({TGVIEW_BINARY, path}, server.environment(true));
    const Window client = wait_for_window(server, viewer);
    const Geometry inside = settled(display, client);
    const Geometry outside = geometry_of(display, frame_of(display, client));
    const Geometry& monitor = c.monitors[static_cast<std::size_t>(c.monitor)];
    EXPECT_TRUE(within(outside, monitor)) << text(outside) << " is not within " << text(monitor);
    if (c.window) {
        EXPECT_EQ(text(inside), text(*c.window));
    }
    EXPECT_LE(std::abs(inside.width * 3 - inside.height * 4), 4) << text(inside) << " is not 4:3";
    expect_window_shows(server, client, fixture.expected, inside.width, inside.height);
    run_tool(server, {"xdotool", "key", "Escape"});
    ASSERT_TRUE(viewer.wait(EXIT_WAIT)) << viewer.describe();
    EXPECT_TRUE(viewer.exited_with(0)) << viewer.describe();
}

const Geometry LEFT_1600{0, 0, 1600, 1200}, RIGHT_1600{1600, 0, 1600, 1200};
const Geometry LEFT_1920{0, 0, 1920, 1080}, RIGHT_OF_1920{1920, 0, 1600, 1200};

const MonitorCase MONITOR_CASES[] = {
    // A 1600x1200 monitor gets the exact 5x6 blocks, at its corner.
    {"TwoEqualPointerRight", 3200, 1200, {LEFT_1600, RIGHT_1600}, 2400, 600, {}, false, 1,
     Geometry{1600, 0, 1600, 1200}},
    {"TwoEqualPointerLeft", 3200, 1200, {LEFT_1600, RIGHT_1600}, 100, 100, {}, false, 0, Geometry{0, 0, 1600, 1200}},
    {"MixedPointerOnTheSmaller", 3520, 1200, {LEFT_1920, RIGHT_OF_1920}, 900, 500, {}, false, 0,
     Geometry{240, 0, 1440, 1080}},
    {"MixedPointerOnTheLarger", 3520, 1200, {LEFT_1920, RIGHT_OF_1920}, 2500, 600, {}, false, 1,
     Geometry{1920, 0, 1600, 1200}},
    // The focused window's monitor wins over the pointer's.
    {"FocusedWindowOnTheLeft", 3200, 1200, {LEFT_1600, RIGHT_1600}, 2400, 600, Geometry{200, 300, 400, 300}, false, 0,
     Geometry{0, 0, 1600, 1200}},
    {"OpenboxPointerRight", 3200, 1200, {LEFT_1600, RIGHT_1600}, 2400, 600, {}, true, 1, {}},
    {"OpenboxMixedPointerOnTheSmaller", 3520, 1200, {LEFT_1920, RIGHT_OF_1920}, 900, 500, {}, true, 0, {}},
};

INSTANTIATE_TEST_SUITE_P(Layouts, WindowMonitors, testing::ValuesIn(MONITOR_CASES),
                         [](const testing::TestParamInfo<MonitorCase>& info) { return std::string(info.param.name); });

}  // namespace
