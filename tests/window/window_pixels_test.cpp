// Every pixel of the viewer's window against the viewer's own drawing of
// the same frame (PictureDrawing, run here in-process): drawn by the X
// server through RENDER, and in strips where the server lacks RENDER.
// Exact blocks must match to the last bit either way; the smooth step
// through the server's bilinear filter stays within a few levels of the
// viewer's own. And the picture crosses the connection once: through the
// proxy display, what the viewer sends stays under 300 KB however often
// the window is exposed, where strips send the window's pixels each time.
#include <gtest/gtest.h>

#include "display/display.h"
#include "tests/support/x_proxy_run.h"
#include "tests/window/window_harness.h"
#include "screen/screen.h"

namespace {

using namespace window_harness;

// How far the server's bilinear step may stray from the viewer's, in
// levels of one 8-bit component. Both sample the same places between the
// same upscaled pixels, but the server's scale is a 16.16 fixed-point
// ratio (its places drift by up to a hundredth of a pixel across the
// window) and pixman weighs with 7-bit fractions, rounded once, where the
// viewer weighs with 8-bit ones, rounded after each pass: at an edge
// between colours 255 levels apart each is worth up to 2 levels. Measured
// on the cases below: at most 2 levels at 1024x768 and 4 at 1300x700 and
// 1000x1500, 0.2 levels on average over the scattered 256-colour picture.
// Every frame pixel's centre still shows its colour exactly (window_test).
constexpr int SMOOTH_TOLERANCE = 4;

const std::vector<std::string> WITHOUT_RENDER{"-extension", "RENDER"};

// The window the viewer should show at width x height, as the viewer
// draws it itself.
std::vector<std::uint32_t> drawn_by_viewer(const Expected& expected, int width, int height)
{
    static FrameBuffer frame;
    std::copy(expected.frame.begin(), expected.frame.end(), frame.pixels.begin());
    static Colours colours;
    auto on_screen = [](std::uint8_t c) { return static_cast<std::uint8_t>(widen_dac_component(c >> 2)); };
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i] = {on_screen(expected.palette[i].red), on_screen(expected.palette[i].green),
                      on_screen(expected.palette[i].blue)};
    const PictureDrawing picture(width, height, frame, colours);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    picture.draw_rows(pixels.data(), width, 0, height);
    return pixels;
}

// How a capture differs from the viewer's own drawing.
struct Difference {
    int largest = 0;      // in levels of one component
    long pixels = 0;      // that differ at all
    double mean = 0;      // over every component of the window
};

Difference compare(const Capture& capture, const std::vector<std::uint32_t>& want)
{
    Difference d;
    double sum = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const Colour& got = capture.pixels[i];
        const int deltas[] = {std::abs(got.red - static_cast<int>(want[i] >> 16 & 0xFF)),
                              std::abs(got.green - static_cast<int>(want[i] >> 8 & 0xFF)),
                              std::abs(got.blue - static_cast<int>(want[i] & 0xFF))};
        const int most = std::max({deltas[0], deltas[1], deltas[2]});
        d.largest = std::max(d.largest, most);
        d.pixels += most > 0;
        sum += deltas[0] + deltas[1] + deltas[2];
    }
    d.mean = sum / (3.0 * static_cast<double>(want.size()));
    return d;
}

struct PixelCase {
    const char* name;
    Fixture (*fixture)();
    int screen_width, screen_height;
    int width, height;  // the window's size, resized to where it is not its first
    bool render;
    bool smooth;        // the picture area is no whole multiple of 320x200
};

void PrintTo(const PixelCase& c, std::ostream* out)
{
    *out << c.name;
}

class WindowPixels : public testing::TestWithParam<PixelCase> {};

TEST_P(WindowPixels, EveryPixelIsTheViewersOwnDrawing)
{
    const PixelCase& c = GetParam();
    const Fixture fixture = c.fixture();
    Xvfb server(c.screen_width, c.screen_height, c.render ? std::vector<std::string>{} : WITHOUT_RENDER);
    Child viewer({TGVIEW_BINARY, write_temp_file("picture.gif", fixture.file)}, server.environment(true));
    const Window window = wait_for_window(server, viewer);
    XMoveResizeWindow(server.display(), window, 0, 0, static_cast<unsigned>(c.width), static_cast<unsigned>(c.height));
    XSync(server.display(), False);
    const std::vector<std::uint32_t> want = drawn_by_viewer(fixture.expected, c.width, c.height);
    const int allowed = c.render && c.smooth ? SMOOTH_TOLERANCE : 0;
    Difference last;
    std::string size;
    for (const auto end = Clock::now() + 5s; Clock::now() < end; std::this_thread::sleep_for(100ms)) {
        const Capture capture = capture_window(server, window);
        size = std::to_string(capture.width) + "x" + std::to_string(capture.height);
        if (capture.width != c.width || capture.height != c.height) continue;
        last = compare(capture, want);
        if (last.largest <= allowed) break;
    }
    EXPECT_EQ(size, std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_LE(last.largest, allowed) << last.pixels << " pixels differ, by " << last.mean
                                     << " levels on average, " << last.largest << " at most";
    RecordProperty("largest_difference", last.largest);
    RecordProperty("pixels_differing", std::to_string(last.pixels));
    RecordProperty("mean_difference", std::to_string(last.mean));
    run_tool(server, {"xdotool", "key", "Escape"});
    EXPECT_TRUE(viewer.wait(EXIT_WAIT)) << viewer.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowPixels,
    testing::Values(
        // Exact blocks, 5x6 and 10x12, and 5x6 between bars.
        PixelCase{"Blocks", full_interlaced_local_map, 1920, 1600, 1600, 1200, true, false},
        PixelCase{"BlocksWithoutRender", full_interlaced_local_map, 1920, 1600, 1600, 1200, false, false},
        PixelCase{"DoubleBlocks", full_interlaced_local_map, 3840, 2600, 3200, 2400, true, false},
        PixelCase{"BlocksBetweenBars", small_screen_two_colours, 2200, 1600, 2000, 1200, true, false},
        // The smooth step: a small desktop's first size, and resized out
        // of 4:3 between bars.
        PixelCase{"Smooth", full_interlaced_local_map, 1024, 768, 1024, 768, true, true},
        PixelCase{"SmoothWithoutRender", full_interlaced_local_map, 1024, 768, 1024, 768, false, true},
        PixelCase{"SmoothWide", full_interlaced_local_map, 1920, 1600, 1300, 700, true, true},
        PixelCase{"SmoothTall", small_screen_two_colours, 1920, 1600, 1000, 1500, true, true},
        PixelCase{"SmoothTallWithoutRender", small_screen_two_colours, 1920, 1600, 1000, 1500, false, true}),
    [](const testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

// The viewer run through the proxy display (50 ms a round trip) on a
// server of its own, shown until its picture is, then ended by a key; the
// proxy's records.
std::vector<x_session::ProxiedConnection> proxied_run(bool render)
{
    const Fixture fixture = full_interlaced_local_map();
    Xvfb server(1920, 1600, render ? std::vector<std::string>{} : WITHOUT_RENDER);
    const x_session::XProxy proxy(server.name(), 50);
    std::vector<std::string> extra = viewer_extras();
    extra.push_back("DISPLAY=" + proxy.name());
    Child viewer({TGVIEW_BINARY, write_temp_file("picture.gif", fixture.file)}, environment_with(extra));
    expect_window_shows(server, wait_for_window(server, viewer), fixture.expected, 1600, 1200);
    run_tool(server, {"xdotool", "key", "Escape"});
    EXPECT_TRUE(viewer.wait(EXIT_WAIT)) << viewer.describe();
    return proxy.ended();
}

// RENDER's questions go out with the set-up's own and are answered with
// theirs: the viewer waits no more often before its picture than without.
TEST(WindowRender, TakesNoRoundTripOfItsOwn)
{
    int round_trips[2] = {};
    for (const bool render : {false, true})
        for (const x_session::ProxiedConnection& connection : proxied_run(render))
            round_trips[render] += connection.round_trips + connection.set_up;
    EXPECT_EQ(round_trips[true], round_trips[false]);
    EXPECT_GT(round_trips[false], 0);
}

struct SendCase {
    const char* name;
    bool render;
    // What the viewer may send, at most or at least, over its first
    // drawing and three exposures at 1600x1200.
    unsigned long long at_most, at_least;
};

void PrintTo(const SendCase& c, std::ostream* out)
{
    *out << c.name;
}

class WindowSending : public testing::TestWithParam<SendCase> {};

// The window blacked out by another client and exposed, three times:
// each time it shows the picture again.
TEST_P(WindowSending, ThePictureCrossesTheConnectionOnceWithRender)
{
    const SendCase& c = GetParam();
    const Fixture fixture = full_interlaced_local_map();
    Xvfb server(1920, 1600, c.render ? std::vector<std::string>{} : WITHOUT_RENDER);
    const x_session::XProxy proxy(server.name());
    std::vector<std::string> extra = viewer_extras();
    extra.push_back("DISPLAY=" + proxy.name());
    Child viewer({TGVIEW_BINARY, write_temp_file("picture.gif", fixture.file)}, environment_with(extra));
    const Window window = wait_for_window(server, viewer);
    expect_window_shows(server, window, fixture.expected, 1600, 1200);
    Display* display = server.display();
    const GC black = XCreateGC(display, window, 0, nullptr);
    for (int i = 0; i < 3; ++i) {
        XFillRectangle(display, window, black, 0, 0, 1600, 1200);
        XClearArea(display, window, 0, 0, 0, 0, True);
        XSync(display, False);
        expect_window_shows(server, window, fixture.expected, 1600, 1200);
    }
    XFreeGC(display, black);
    run_tool(server, {"xdotool", "key", "Escape"});
    ASSERT_TRUE(viewer.wait(EXIT_WAIT)) << viewer.describe();
    unsigned long long sent = 0;
    for (const x_session::ProxiedConnection& connection : proxy.ended()) sent += connection.to_server;
    EXPECT_LE(sent, c.at_most);
    EXPECT_GE(sent, c.at_least);
}

constexpr unsigned long long WINDOW_BYTES = 1600ULL * 1200 * 4;
INSTANTIATE_TEST_SUITE_P(
    Servers, WindowSending,
    testing::Values(SendCase{"Render", true, 300'000, 320 * 200 * 4},
                    SendCase{"Strips", false, ~0ULL, 4 * WINDOW_BYTES}),
    [](const testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

}  // namespace
