// The built program in a real window: each test starts its own Xvfb, runs
// tgview on a fixture, finds its window, captures it with xwd and drives it
// with xdotool (XTEST, as a person's keyboard would) or as a window manager
// would (closing, resizing).
#include <gtest/gtest.h>

#include "tests/window/window_harness.h"

namespace {

using namespace window_harness;

// What follows the picture's base name in the window's title.
constexpr const char* TITLE_SUFFIX = " - Tarnwick GIF Viewer (any key closes)";

// A text property of the window as its bytes, where it is UTF8_STRING.
std::string utf8_property(Display* display, Window window, const char* name)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string text = "(not set as UTF8_STRING)";
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 8 && type == XInternAtom(display, "UTF8_STRING", False))
        text.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return text;
}

// Both the window's titles, the old and the EWMH one, hold `title`.
void expect_titles(Display* display, Window window, const std::string& title)
{
    EXPECT_EQ(utf8_property(display, window, "WM_NAME"), title);
    EXPECT_EQ(utf8_property(display, window, "_NET_WM_NAME"), title);
}

struct PictureCase {
    const char* name;
    Fixture (*fixture)();
    int screen_width, screen_height;
    int window_width, window_height;  // the first size expected
    int resize_width, resize_height;  // 0: no resize
};

void PrintTo(const PictureCase& c, std::ostream* out)
{
    *out << c.name;
}

class WindowPicture : public testing::TestWithParam<PictureCase> {};

TEST_P(WindowPicture, EveryFramePixelShowsItsWidenedColour)
{
    const PictureCase& c = GetParam();
    const Fixture fixture = c.fixture();
    Session session(c.screen_width, c.screen_height, fixture.file);
    const Window window = wait_for_window(session.server, session.viewer);
    expect_titles(session.server.display(), window,
                  std::filesystem::path(session.path).filename().string() + TITLE_SUFFIX);
    expect_window_shows(session.server, window, fixture.expected, c.window_width, c.window_height);
    if (c.resize_width != 0) {
        XMoveResizeWindow(session.server.display(), window, 0, 0, static_cast<unsigned>(c.resize_width),
                      static_cast<unsigned>(c.resize_height));
        XSync(session.server.display(), False);
        expect_window_shows(session.server, window, fixture.expected, c.resize_width, c.resize_height);
    }
    session.key("Escape");
    ASSERT_TRUE(session.viewer.wait(EXIT_WAIT)) << session.viewer.describe();
    EXPECT_TRUE(session.viewer.exited_with(0)) << session.viewer.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowPicture,
    testing::Values(
        // 5 across and 6 down: every frame pixel a 5x6 block.
        PictureCase{"ExactScale", full_interlaced_local_map, 1920, 1600, 1600, 1200, 0, 0},
        // A desktop too small for 1600x1200: the largest 4:3 that fits, by
        // an integer upscale and a smooth scale.
        PictureCase{"SmallDesktop", small_screen_two_colours, 1024, 768, 1024, 768, 0, 0},
        // Resized out of 4:3: the picture between black bars, redrawn.
        PictureCase{"ResizedWide", full_interlaced_local_map, 1920, 1600, 1600, 1200, 1300, 700},
        PictureCase{"ResizedTall", small_screen_two_colours, 1920, 1600, 1600, 1200, 1000, 1500}),
    [](const testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

struct TitleCase {
    const char* name;
    const char* file_name;
    const char* shown;
};

void PrintTo(const TitleCase& c, std::ostream* out)
{
    *out << c.name;
}

class WindowTitle : public testing::TestWithParam<TitleCase> {};

// The base name in the title as valid UTF-8, its controls and stray bytes
// escaped as the terminal prints them.
TEST_P(WindowTitle, IsTheEscapedBaseNameInUtf8)
{
    const std::filesystem::path folder = temporary_file("tgview-title") + ".d";
    std::filesystem::create_directory(folder);
    const std::filesystem::path path = folder / GetParam().file_name;
    const Bytes file = small_screen_two_colours().file;
    std::ofstream(path, std::ios::binary) << std::string(file.begin(), file.end());
    Xvfb server(1024, 768);
    Child viewer({TGVIEW_BINARY, path.string()}, server.environment(true));
    const Window window = wait_for_window(server, viewer);
    expect_titles(server.display(), window, std::string(GetParam().shown) + TITLE_SUFFIX);
    run_tool(server, {"xdotool", "key", "Escape"});
    EXPECT_TRUE(viewer.wait(EXIT_WAIT)) << viewer.describe();
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Names, WindowTitle,
    testing::Values(TitleCase{"Accented", "caf\xC3\xA9.gif", "caf\xC3\xA9.gif"},
                    // C1 controls in UTF-8 (NEL, CSI), a raw CSI byte, a tab.
                    TitleCase{"Controls", "a\xC2\x85\xC2\x9B\x9B\tb.gif", "a\\xc2\\x85\\xc2\\x9b\\x9b\\tb.gif"},
                    // The ends of the C1 range (U+0080, U+009F) and DEL escaped;
                    // U+00A0, just past the range, kept.
                    TitleCase{"C1Ends", "\xC2\x80\x7F\xC2\x9F\xC2\xA0.gif", "\\xc2\\x80\\x7f\\xc2\\x9f\xC2\xA0.gif"},
                    // A right-to-left override, which would show the name backwards.
                    TitleCase{"Bidirectional", "a\xE2\x80\xAE" "fig.gif", "a\\xe2\\x80\\xaefig.gif"},
                    // Bytes that are no part of a UTF-8 character.
                    TitleCase{"InvalidUtf8", "x\xFF\xC3(.gif", "x\\xff\\xc3(.gif"}),
    [](const testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

class WindowKey : public testing::TestWithParam<const char*> {};

TEST_P(WindowKey, OneKeyEndsTheDisplayWithStatusZero)
{
    Session session(1920, 1600, small_screen_two_colours().file);
    wait_for_window(session.server, session.viewer);
    session.key(GetParam());
    ASSERT_TRUE(session.viewer.wait(EXIT_WAIT)) << session.viewer.describe();
    EXPECT_TRUE(session.viewer.exited_with(0)) << session.viewer.describe();
}

// A letter; an arrow, which a PC sends as two codes; a letter with Shift.
INSTANTIATE_TEST_SUITE_P(Keys, WindowKey, testing::Values("a", "Right", "shift+a"));

TEST(Window, ModifiersAloneDoNotEndTheDisplay)
{
    Session session(1920, 1600, small_screen_two_colours().file);
    const Window window = wait_for_window(session.server, session.viewer);
    session.key("Shift_L Shift_R Control_L Control_R Alt_L Alt_R Super_L Super_R");
    EXPECT_FALSE(session.viewer.wait(1500ms)) << session.viewer.describe();
    EXPECT_EQ(mapped_window_of(session.server.display(), session.viewer.pid()), window);
    session.key("space");
    ASSERT_TRUE(session.viewer.wait(EXIT_WAIT)) << session.viewer.describe();
    EXPECT_TRUE(session.viewer.exited_with(0)) << session.viewer.describe();
}

TEST(Window, ClosingTheWindowEndsTheDisplayAsAKeyDoes)
{
    Session session(1920, 1600, small_screen_two_colours().file);
    const Window window = wait_for_window(session.server, session.viewer);
    // What a window manager sends when the close button is pressed.
    Display* display = session.server.display();
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &close);
    XSync(display, False);
    ASSERT_TRUE(session.viewer.wait(EXIT_WAIT)) << session.viewer.describe();
    EXPECT_TRUE(session.viewer.exited_with(0)) << session.viewer.describe();
}

TEST(Window, InterruptClosesTheWindowAndEndsAsInterrupted)
{
    Session session(1920, 1600, small_screen_two_colours().file);
    wait_for_window(session.server, session.viewer);
    kill(session.viewer.pid(), SIGINT);
    ASSERT_TRUE(session.viewer.wait(EXIT_WAIT)) << session.viewer.describe();
    EXPECT_TRUE(session.viewer.killed_by(SIGINT)) << session.viewer.describe();
}

struct FailingCase {
    const char* name;
    Bytes file;
    const char* message;
};

void PrintTo(const FailingCase& c, std::ostream* out)
{
    *out << c.name;
}

class WindowFailure : public testing::TestWithParam<FailingCase> {};

TEST_P(WindowFailure, RunThatFailsBeforeTheDisplayNeverOpensAWindow)
{
    Xvfb server(1024, 768);
    Display* display = server.display();
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    Child viewer({TGVIEW_BINARY, write_temp_file("bad.gif", GetParam().file)}, server.environment(true));
    ASSERT_TRUE(viewer.wait(10s)) << viewer.describe();
    EXPECT_TRUE(viewer.exited_with(1)) << viewer.describe();
    EXPECT_NE(viewer.output().find(GetParam().message), std::string::npos) << viewer.output();
    XSync(display, False);
    XEvent event;
    EXPECT_FALSE(XCheckTypedEvent(display, CreateNotify, &event)) << "a window was created";
}

INSTANTIATE_TEST_SUITE_P(
    Files, WindowFailure,
    testing::Values(FailingCase{"NotGif", Bytes{'J', 'F', 'I', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0}, "not a GIF"},
                    FailingCase{"ScreenTooLarge", gif_writer::GifBuilder(321, 200).trailer().bytes(), "too large"}),
    [](const testing::TestParamInfo<FailingCase>& info) { return std::string(info.param.name); });

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class NoWindow : public testing::TestWithParam<std::vector<std::string>> {};

// Without a controlling terminal either, nothing can show the picture.
TEST_P(NoWindow, NoDisplayIsAFailureWithItsMessage)
{
    Child viewer({TGVIEW_BINARY, write_temp_file("picture.gif", small_screen_two_colours().file)},
                 environment_with(with(GetParam(), viewer_extras())));
    ASSERT_TRUE(viewer.wait(10s)) << viewer.describe();
    EXPECT_TRUE(viewer.exited_with(1)) << viewer.describe();
    EXPECT_NE(viewer.output().find("No display is available"), std::string::npos) << viewer.output();
}

INSTANTIATE_TEST_SUITE_P(
    Environments, NoWindow,
    testing::Values(std::vector<std::string>{},                  // no DISPLAY or WAYLAND_DISPLAY
                    std::vector<std::string>{"DISPLAY="},        // one set empty
                    std::vector<std::string>{"DISPLAY=:65000"},  // no server there
                    std::vector<std::string>{"DISPLAY=nonsense"}));

}  // namespace
