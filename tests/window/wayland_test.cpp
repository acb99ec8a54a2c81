// The built program in a Wayland window: each test starts its own
// compositor (sway headless with the pixman renderer; weston headless,
// which has no seat; weston on X11 inside Xvfb, which leaves decorations
// to the client), runs tgview there with only WAYLAND_DISPLAY set, captures
// the output with grim and drives the window with wtype and swaymsg.
#include <algorithm>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "tests/window/wayland_run.h"

namespace {

using namespace window_harness;
using namespace wayland_harness;

// What follows the picture's base name in the window's title.
constexpr const char* TITLE_SUFFIX = " - Tarnwick GIF Viewer (any key closes)";
// The display-loss message.
constexpr const char* LOST = "The connection to the display was lost; the picture's window is gone.";

struct PictureCase {
    const char* name;
    Fixture (*fixture)();
    int output_width, output_height, scale;
    int window_width, window_height;  // the first size expected, in surface units
    bool exact;                       // every frame pixel an exact block of pixels
    int resize_width, resize_height;  // 0: no resize
};

void PrintTo(const PictureCase& c, std::ostream* out)
{
    *out << c.name;
}

class WaylandPicture : public testing::TestWithParam<PictureCase> {};

TEST_P(WaylandPicture, EveryFramePixelShowsItsWidenedColour)
{
    const PictureCase& c = GetParam();
    const Fixture fixture = c.fixture();
    SwayRun run(c.output_width, c.output_height, c.scale, fixture.file);
    START_OR_SKIP(run);
    run.wait_for_window();
    EXPECT_EQ(run.sway.window_title(), std::filesystem::path(run.path).filename().string() + TITLE_SUFFIX);
    run.expect_shows(fixture.expected, c.window_width, c.window_height, c.scale, c.exact);
    if (c.resize_width != 0) {
        run.sway.message({"[app_id=tgview]", "resize", "set", "width", std::to_string(c.resize_width), "px", "height",
                          std::to_string(c.resize_height), "px,", "move", "position", "0", "0"});
        run.expect_shows(fixture.expected, c.resize_width, c.resize_height, c.scale, false);
    }
    run.sway.type({"-k", "Escape"});
    run.expect_exit(0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaylandPicture,
    testing::Values(
        // 5 across and 6 down: every frame pixel a 5x6 block.
        PictureCase{"ExactScale", full_interlaced_local_map, 1920, 1600, 1, 1600, 1200, true, 0, 0},
        // An output too small for 1600x1200: the largest 4:3 that fits, by
        // an integer upscale and a smooth scale.
        PictureCase{"SmallOutput", small_screen_two_colours, 1024, 768, 1, 1024, 768, false, 0, 0},
        // An output of scale 2: half the surface units, a buffer of scale 2
        // with exact blocks in the output's pixels.
        PictureCase{"OutputScaleTwo", full_interlaced_local_map, 1920, 1600, 2, 800, 600, true, 0, 0},
        // Resized out of 4:3: the picture between black bars, redrawn.
        PictureCase{"ResizedWide", full_interlaced_local_map, 1920, 1600, 1, 1600, 1200, true, 1300, 700},
        PictureCase{"ResizedTall", small_screen_two_colours, 1920, 1600, 1, 1600, 1200, false, 1000, 1500},
        PictureCase{"ResizedAtScaleTwo", small_screen_two_colours, 1920, 1600, 2, 800, 600, true, 900, 500}),
    [](const testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

// The output's scale set to 2 while the window is up at 800x600 units:
// the window gets a buffer of scale 2 drawn afresh, crisp.
TEST(WaylandWindow, OutputScaleChangedWhileShownGivesACrispBuffer)
{
    const Fixture fixture = full_interlaced_local_map();
    SwayRun run(1920, 1600, 1, fixture.file);
    START_OR_SKIP(run);
    run.wait_for_window();
    run.sway.message({"[app_id=tgview]", "resize", "set", "width", "800", "px", "height", "600", "px,", "move",
                      "position", "0", "0"});
    run.expect_shows(fixture.expected, 800, 600, 1, false);
    run.sway.message({"output", "HEADLESS-1", "scale", "2"});
    run.sway.message({"[app_id=tgview]", "move", "position", "0", "0"});
    run.expect_shows(fixture.expected, 800, 600, 2, true);
    run.sway.type({"a"});
    run.expect_exit(0);
}

class WaylandKey : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(WaylandKey, OneKeyEndsTheDisplayWithStatusZero)
{
    SwayRun run(1920, 1600, 1, small_screen_two_colours().file);
    START_OR_SKIP(run);
    run.wait_for_window();
    run.sway.type(GetParam());
    run.expect_exit(0);
}

// A letter; an arrow; a letter with Shift held.
INSTANTIATE_TEST_SUITE_P(Keys, WaylandKey,
                         testing::Values(std::vector<std::string>{"a"}, std::vector<std::string>{"-k", "Right"},
                                         std::vector<std::string>{"-M", "shift", "a", "-m", "shift"}));

TEST(WaylandWindow, ModifiersAloneDoNotEndTheDisplay)
{
    SwayRun run(1920, 1600, 1, small_screen_two_colours().file);
    START_OR_SKIP(run);
    run.wait_for_window();
    for (const char* modifier : {"shift", "ctrl", "alt", "logo"}) run.sway.type({"-M", modifier, "-m", modifier});
    EXPECT_FALSE(run.viewer->wait(500ms)) << run.viewer->describe();
    run.sway.type({"x"});
    run.expect_exit(0);
}

TEST(WaylandWindow, CompositorCloseEndsWithStatusZero)
{
    SwayRun run(1920, 1600, 1, small_screen_two_colours().file);
    START_OR_SKIP(run);
    run.wait_for_window();
    run.sway.message({"[app_id=tgview]", "kill"});
    run.expect_exit(0);
}

TEST(WaylandWindow, CompositorGoneEndsWithTheMessageWithinASecond)
{
    SwayRun run(1920, 1600, 1, small_screen_two_colours().file);
    START_OR_SKIP(run);
    run.wait_for_window();
    kill(run.sway.process().pid(), SIGKILL);
    ASSERT_TRUE(run.viewer->wait(1s)) << run.viewer->describe();
    EXPECT_TRUE(run.viewer->exited_with(1)) << run.viewer->describe();
    EXPECT_NE(run.viewer->output().find(LOST), std::string::npos) << run.viewer->output();
}

class WaylandSignal : public testing::TestWithParam<int> {};

TEST_P(WaylandSignal, EndsAsTheSignalWouldAfterTheWindowCloses)
{
    SwayRun run(1920, 1600, 1, small_screen_two_colours().file);
    START_OR_SKIP(run);
    run.wait_for_window();
    kill(run.viewer->pid(), GetParam());
    ASSERT_TRUE(run.viewer->wait(1s)) << run.viewer->describe();
    EXPECT_TRUE(run.viewer->killed_by(GetParam())) << run.viewer->describe();
    EXPECT_FALSE(run.sway.window().has_value()) << "the window outlived the viewer";
}

INSTANTIATE_TEST_SUITE_P(Signals, WaylandSignal, testing::Values(SIGINT, SIGTERM, SIGHUP));

TEST(WaylandWindow, MapsNoOpenGl)
{
    SwayRun run(1920, 1600, 1, full_interlaced_local_map().file);
    START_OR_SKIP(run);
    run.wait_for_window();
    const std::string libraries = mapped_libraries(run.viewer->pid());
    EXPECT_NE(libraries.find("libwayland-client.so"), std::string::npos) << libraries;
    // OpenGL and its drivers; libdecor, which a compositor that draws the
    // decorations itself has no need of; the X11 and terminal libraries.
    for (const char* unwanted :
         {"libGL", "libEGL", "libLLVM", "swrast", "_dri.so", "libgbm", "libdecor", "libX11", "libchafa"})
        EXPECT_EQ(libraries.find(unwanted), std::string::npos) << unwanted << " mapped:\n" << libraries;
    run.sway.type({"a"});
    run.expect_exit(0);
}

// The reason a compositor without a keyboard gives where nothing else
// can show the picture, in place of the no-display message.
constexpr const char* NO_KEYBOARD =
    "Cannot show the picture's window: the display has no keyboard, so the window cannot take keys.\n";

// A seat without a keyboard: a window there could never be closed by a
// key, and with no other display the run ends, saying why.
TEST(WaylandWindow, NoKeyboardAndNoOtherDisplayEndsWithTheReason)
{
    SwayRun run(1920, 1600, 1, small_screen_two_colours().file, false);
    START_OR_SKIP(run);
    run.expect_exit(1);
    EXPECT_TRUE(run.viewer->output().ends_with(NO_KEYBOARD)) << run.viewer->output();
    EXPECT_FALSE(run.sway.window().has_value()) << "a window was opened";
}

// With an X server named as well, the picture goes there instead: its
// window shows the picture and a key ends the run with status 0.
TEST(WaylandWindow, NoKeyboardGoesOnToTheXServer)
{
    const Fixture fixture = full_interlaced_local_map();
    Sway sway(1920, 1600, 1);
    if (!sway.failure().empty()) GTEST_SKIP() << sway.failure();
    Xvfb server(1920, 1600);
    std::vector<std::string> environment = sway.environment(true);
    environment.push_back("DISPLAY=" + server.name());
    Child viewer({TGVIEW_BINARY, write_temp_file("picture.gif", fixture.file)}, environment);
    const Window window = wait_for_window(server, viewer);
    expect_window_shows(server, window, fixture.expected, 1600, 1200);
    EXPECT_FALSE(sway.window().has_value()) << "a Wayland window was opened too";
    run_tool(server, {"xdotool", "key", "a"});
    ASSERT_TRUE(viewer.wait(EXIT_WAIT)) << viewer.describe();
    EXPECT_TRUE(viewer.exited_with(0)) << viewer.describe();
    EXPECT_EQ(viewer.output().find("Cannot show"), std::string::npos) << viewer.output();
}

// A socket that takes the viewer's connection and never answers: the
// viewer gives up on it within about a second (and goes on as with no
// Wayland display), closing its end.
TEST(WaylandWindow, SilentCompositorIsGivenUpWithinASecond)
{
    const RuntimeFolder folder;
    const std::string& runtime = folder.path;
    const std::string path = runtime + "/wayland-silent";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    Child viewer({TGVIEW_BINARY, write_temp_file("picture.gif", small_screen_two_colours().file)},
                 client_environment(runtime, "wayland-silent", wayland_harness::viewer_extras()));
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 20000), 1) << "the viewer never connected: " << viewer.describe();
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const auto accepted = Clock::now();
    char discard[4096];
    pollfd reading{connection, POLLIN, 0};
    bool closed = false;
    while (!closed && poll(&reading, 1, 3000) == 1)
        closed = read(connection, discard, sizeof discard) <= 0;
    EXPECT_TRUE(closed) << "the viewer still waits for an answer: " << viewer.describe();
    EXPECT_LT(Clock::now() - accepted, 2s);
    // With no other display to go on to, the run ends, saying why.
    ASSERT_TRUE(viewer.wait(5s)) << viewer.describe();
    EXPECT_TRUE(viewer.exited_with(1)) << viewer.describe();
    EXPECT_NE(viewer.output().find("the Wayland compositor does not answer"), std::string::npos)
        << viewer.describe();
    close(connection);
    close(listener);
}

// weston in `weston`, with a runtime folder of its own; false where it
// cannot start (why in `why`).
bool start_weston(std::optional<Child>& weston, const std::string& runtime, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& extra, std::string& why)
{
    if (on_path("weston").empty()) {
        why = "weston is not installed";
        return false;
    }
    std::vector<std::string> argv{"weston", "--socket=wayland-test", "--idle-time=0"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> variables{"XDG_RUNTIME_DIR=" + runtime, "HOME=" + runtime};
    variables.insert(variables.end(), extra.begin(), extra.end());
    weston.emplace(argv, environment_with(variables));
    if (!wait_for_socket(runtime, "wayland-test", 10s)) {
        why = "weston did not start: " + weston->describe();
        return false;
    }
    return true;
}

// weston's headless backend has no seat at all.
TEST(WaylandWindow, CompositorWithoutSeatAndNoOtherDisplayEndsWithTheReason)
{
    const RuntimeFolder folder;
    const std::string& runtime = folder.path;
    std::string why;
    std::optional<Child> weston;
    if (!start_weston(weston, runtime, {"--backend=headless-backend.so"}, {}, why)) GTEST_SKIP() << why;
    Child viewer({TGVIEW_BINARY, write_temp_file("picture.gif", small_screen_two_colours().file)},
                 client_environment(runtime, "wayland-test", wayland_harness::viewer_extras()));
    ASSERT_TRUE(viewer.wait(EXIT_WAIT)) << viewer.describe();
    EXPECT_TRUE(viewer.exited_with(1)) << viewer.describe();
    EXPECT_TRUE(viewer.output().ends_with(NO_KEYBOARD)) << viewer.output();
}

// weston on X11 leaves the decorations to the client (libdecor draws
// them) and gives evdev key codes from Xvfb's keyboard: Shift, Control,
// Alt, Super and Caps Lock alone leave the window up, a letter ends it.
TEST(WaylandWindow, DecoratedByLibdecorAndModifierKeysAloneDoNotEnd)
{
    Xvfb server(1920, 1600);
    const RuntimeFolder folder;
    const std::string& runtime = folder.path;
    std::string why;
    std::optional<Child> weston;
    if (!start_weston(weston, runtime, {"--backend=x11-backend.so", "--width=1900", "--height=1500"},
                      {"DISPLAY=" + server.name()}, why))
        GTEST_SKIP() << why;
    Child viewer({TGVIEW_BINARY, write_temp_file("picture.gif", small_screen_two_colours().file)},
                 client_environment(runtime, "wayland-test", wayland_harness::viewer_extras()));
    const auto end = Clock::now() + WINDOW_WAIT;
    while (mapped_libraries(viewer.pid()).find("libdecor") == std::string::npos) {
        ASSERT_TRUE(viewer.running() && Clock::now() < end) << "libdecor never loaded: " << viewer.describe();
        std::this_thread::sleep_for(20ms);
    }
    // The keys go to the window once weston shows it: its picture's first
    // colour is on the X screen.
    const Colour file_colour = small_screen_two_colours().expected.palette[0];
    auto on_screen = [](std::uint8_t c) { return static_cast<std::uint8_t>((c >> 2) << 2 | c >> 6); };
    const Colour first{on_screen(file_colour.red), on_screen(file_colour.green), on_screen(file_colour.blue)};
    for (;;) {
        const Capture screen = capture_window(server, DefaultRootWindow(server.display()));
        if (std::any_of(screen.pixels.begin(), screen.pixels.end(), [&](const Colour& c) { return x_session::same(c, first); }))
            break;
        ASSERT_TRUE(viewer.running() && Clock::now() < end) << "the window was never shown: " << viewer.describe();
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(200ms);
    for (const char* key : {"Shift_L", "Control_R", "Alt_L", "Super_L", "Caps_Lock", "Caps_Lock"})
        run_tool(server, {"xdotool", "key", key});
    EXPECT_FALSE(viewer.wait(500ms)) << viewer.describe();
    run_tool(server, {"xdotool", "key", "a"});
    ASSERT_TRUE(viewer.wait(EXIT_WAIT)) << viewer.describe();
    EXPECT_TRUE(viewer.exited_with(0)) << viewer.describe();
}

}  // namespace
