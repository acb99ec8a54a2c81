// The round trips the window waits for before its picture, counted by the
// proxy display (the replies the server sent that the client waited for,
// before its first drawing on a window) against the start-up benchmark's
// Xlib floor program under the same layout: at most one more than the
// floor, with or without a window manager (under one, that is the frame's
// extents, which the manager's protocol needs read; no other property is
// read twice).
#include <gtest/gtest.h>

#include "tests/support/x_proxy_run.h"
#include "tests/window/window_harness.h"

namespace {

using namespace window_harness;
using x_session::ProxiedConnection;
using x_session::XProxy;

// The floor program's picture: every pixel colour 0, which is this.
constexpr std::uint32_t FLOOR_COLOUR = 0x00ff8000;
constexpr int FLOOR_W = 1600, FLOOR_H = 1200;

std::string floor_picture()
{
    std::string bytes(320 * 200, '\0');
    const std::uint32_t pixels[256] = {FLOOR_COLOUR};
    bytes.append(reinterpret_cast<const char*>(pixels), sizeof pixels);
    const std::string path = temporary_file("tgview-floor-picture");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The viewable windows of that size among the root's children and theirs
// (the floor's, and under a manager some of its frame's).
void viewable_of_size(Display* display, Window parent, int width, int height, int depth, std::vector<Window>& found)
{
    Window root, above, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &above, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            attributes.width == width && attributes.height == height)
            found.push_back(children[i]);
        if (depth > 1) viewable_of_size(display, children[i], width, height, depth - 1, found);
    }
    if (children) XFree(children);
}

// Whether one of those shows the floor's picture.
bool floor_shown(Xvfb& server)
{
    std::vector<Window> windows;
    viewable_of_size(server.display(), DefaultRootWindow(server.display()), FLOOR_W, FLOOR_H, 3, windows);
    for (const Window window : windows) {
        const Capture capture = capture_window(server, window);
        const Colour& centre = capture.at(FLOOR_W / 2, FLOOR_H / 2);
        if (centre.red == 0xff && centre.green == 0x80 && centre.blue == 0) return true;
    }
    return false;
}

// The floor's run through the proxy up to its picture on the screen.
ProxiedConnection floor_run(Xvfb& server, const XProxy& proxy)
{
    const std::string picture = floor_picture();
    {
        Child floor({TGVIEW_FLOOR_WINDOW, picture}, environment_with({"DISPLAY=" + proxy.name()}));
        const auto end = Clock::now() + WINDOW_WAIT;
        bool drawn = false;
        while (!drawn && Clock::now() < end && floor.running())
            if (!(drawn = floor_shown(server))) std::this_thread::sleep_for(20ms);
        if (!drawn) throw std::runtime_error("the floor drew nothing: " + floor.describe());
    }
    unlink(picture.c_str());
    const std::vector<ProxiedConnection> ended = proxy.ended();
    if (ended.empty()) throw std::runtime_error("the proxy saw no connection of the floor");
    return ended.back();
}

// The viewer's run through the proxy: each of its connections.
std::vector<ProxiedConnection> viewer_run(Xvfb& server, const XProxy& proxy, std::size_t before)
{
    const Fixture fixture = full_interlaced_local_map();
    const std::string path = write_temp_file("picture.gif", fixture.file);
    std::vector<std::string> env = viewer_extras();
    env.push_back("DISPLAY=" + proxy.name());
    Child viewer({TGVIEW_BINARY, path}, environment_with(env));
    const Window window = wait_for_window(server, viewer);
    const Geometry inside = geometry_of(server.display(), window);
    expect_window_shows(server, window, fixture.expected, inside.width, inside.height);
    run_tool(server, {"xdotool", "key", "Escape"});
    if (!viewer.wait(EXIT_WAIT) || !viewer.exited_with(0)) throw std::runtime_error(viewer.describe());
    std::vector<ProxiedConnection> ended = proxy.ended();
    ended.erase(ended.begin(), ended.begin() + static_cast<std::ptrdiff_t>(before));
    return ended;
}

struct RoundTripCase {
    const char* name;
    int screen_width, screen_height;
    bool two_monitors, manager;
};

void PrintTo(const RoundTripCase& c, std::ostream* out)
{
    *out << c.name;
}

class WindowRoundTrips : public testing::TestWithParam<RoundTripCase> {};

TEST_P(WindowRoundTrips, NoMoreThanTheXlibFloorsAndOne)
{
    const RoundTripCase& c = GetParam();
    Xvfb server(c.screen_width, c.screen_height);
    if (c.two_monitors) {
        run_tool(server, {"xrandr", "--setmonitor", "L", "1600/300x1200/200+0+0", "screen"});
        run_tool(server, {"xrandr", "--setmonitor", "R", "1600/300x1200/200+1600+0", "none"});
    }
    std::optional<Child> manager;
    if (c.manager) {
        manager.emplace(std::vector<std::string>{"openbox", "--sm-disable"}, server.environment());
        ASSERT_TRUE(wait_for_root_property(server.display(), "_NET_WORKAREA", {0, 0, c.screen_width, c.screen_height}))
            << manager->describe();
        ASSERT_TRUE(wait_for_manager(server.display())) << manager->describe();
    }
    // A reply counts as waited for where the client sent nothing more until
    // it came: behind a round trip of 20 ms, a client that is only busy
    // for a moment between two requests is not taken for one waiting.
    const XProxy proxy(server.name(), 20);
    const ProxiedConnection floor = floor_run(server, proxy);
    ASSERT_TRUE(floor.drew);
    const std::vector<ProxiedConnection> viewer = viewer_run(server, proxy, proxy.ended().size());
    ASSERT_EQ(viewer.size(), 1u) << "the viewer connected more than once";
    EXPECT_TRUE(viewer[0].drew);
    EXPECT_EQ(viewer[0].errors, 0);
    RecordProperty("floor_round_trips", floor.round_trips);
    RecordProperty("viewer_round_trips", viewer[0].round_trips);
    EXPECT_LE(viewer[0].round_trips, floor.round_trips + 1)
        << "the floor waited for " << floor.round_trips << " replies";
    std::printf("%s: the floor %d round trips (%d replies), the viewer %d (%d replies)\n", c.name, floor.round_trips,
                floor.replies, viewer[0].round_trips, viewer[0].replies);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WindowRoundTrips,
                         testing::Values(RoundTripCase{"NoManager", 1920, 1600, false, false},
                                         RoundTripCase{"NoManagerTwoMonitors", 3200, 1200, true, false},
                                         RoundTripCase{"Openbox", 1920, 1600, false, true},
                                         RoundTripCase{"OpenboxTwoMonitors", 3200, 1200, true, true}),
                         [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

}  // namespace
