// A picture shown by the built program in a terminal window on a private
// X server, and its check: fixtures with the frame they should show, the
// window captured until every frame pixel is at its place in its colour,
// then a key, and the terminal as it was before.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/gif_writer.h"
#include "tests/support/run_gif.h"
#include "tests/terminal/terminal_x11.h"

namespace shown {

using namespace x11_test;
using gif_writer::Bytes;


inline constexpr int FRAME_W = 320;
inline constexpr int FRAME_H = 200;
// The terminals' background: a colour no fixture uses, so that the
// picture stands out from it.
inline constexpr Colour BACKGROUND{255, 0, 255};
inline const std::string BACKGROUND_NAME = "#ff00ff";

// ---- Fixtures ----------------------------------------------------------------

// What the terminal should show: frame indices and the file's palette.
struct Fixture {
    std::string name;
    Bytes file;
    std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(FRAME_W * FRAME_H, 0);
    std::vector<Colour> palette = std::vector<Colour>(256, Colour{0, 0, 0});
};

// A full interlaced picture of 256 colours in a local map, scattered.
inline Fixture full_256_colours()
{
    const gif_writer::Image image = gif_writer::scattered_full_image();
    Fixture fixture;
    fixture.name = "full256";
    fixture.file = gif_writer::GifBuilder(FRAME_W, FRAME_H).global_map(gif_writer::test_palette(256, 8)).image(image).trailer().bytes();
    fixture.frame = image.pixels;
    fixture.palette = image.local_map;
    return fixture;
}

// A 120x80 screen with a 2-colour map whose image also uses indices 2 and
// 3 (black); the frame beyond the screen shows colour 0.
inline Fixture small_two_colours()
{
    const gif_writer::Image image = gif_writer::scattered_small_image();
    const int W = image.width, H = image.height;
    Fixture fixture;
    fixture.name = "small2";
    fixture.palette[0] = {200, 41, 10};
    fixture.palette[1] = {3, 254, 127};
    fixture.file = gif_writer::GifBuilder(W, H).global_map({fixture.palette[0], fixture.palette[1]}).image(image).trailer().bytes();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) fixture.frame[static_cast<std::size_t>(y * FRAME_W + x)] = image.pixels[static_cast<std::size_t>(y * W + x)];
    return fixture;
}

// An 8-bit component as the display shows it: the DAC's 6 bits widened.
inline std::uint8_t widened(std::uint8_t component)
{
    const int six = component >> 2;
    return static_cast<std::uint8_t>(six << 2 | six >> 4);
}

// ---- The check ---------------------------------------------------------------

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where the picture is: the bounds of everything not background inside
// the window's outer `edge` (xterm draws a line in its foreground colour).
inline Box picture_bounds(const Capture& capture, int edge)
{
    int left = capture.width, top = capture.height, right = -1, bottom = -1;
    for (int y = edge; y + edge < capture.height; ++y)
        for (int x = edge; x + edge < capture.width; ++x)
            if (!same(capture.at(x, y), BACKGROUND)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0) return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

// The middle of the block of screen pixels frame pixel `i` covers, in a
// picture `size` pixels across: the pixels s with s * frame / size == i.
inline int block_middle(int i, int frame, int size)
{
    const int first = (i * size + frame - 1) / frame;
    const int end = ((i + 1) * size + frame - 1) / frame;
    return (first + end - 1) / 2;
}

// The first few differences between the capture and the fixture, each
// frame pixel looked at in the middle of its block; "" where none.
inline std::string differences(const Capture& capture, const Fixture& fixture, int tolerance, int edge)
{
    const Box box = picture_bounds(capture, edge);
    std::ostringstream report;
    if (box.width < FRAME_W || std::abs(box.width * 3 - box.height * 4) > 4)
        return "the picture's bounds are " + std::to_string(box.width) + "x" + std::to_string(box.height) + "\n";
    int count = 0;
    for (int y = 0; y < FRAME_H; ++y)
        for (int x = 0; x < FRAME_W; ++x) {
            const Colour& file = fixture.palette[fixture.frame[static_cast<std::size_t>(y * FRAME_W + x)]];
            const Colour want{widened(file.red), widened(file.green), widened(file.blue)};
            const Colour got = capture.at(box.x + block_middle(x, FRAME_W, box.width), box.y + block_middle(y, FRAME_H, box.height));
            const bool close = std::abs(got.red - want.red) <= tolerance && std::abs(got.green - want.green) <= tolerance &&
                               std::abs(got.blue - want.blue) <= tolerance;
            if (!close && count++ < 5)
                report << "frame pixel (" << x << "," << y << "): " << text(got) << " not " << text(want) << "\n";
        }
    if (count > 5) report << "... " << count << " differences in all\n";
    return report.str();
}

// ---- A terminal with tgview in it ---------------------------------------------

struct TerminalKind {
    std::string name;
    int tolerance;  // per component: sixel colours are percentages
    int edge;       // the width of the window's outer line
    // The terminal's command line, running `script` under sh.
    std::vector<std::string> (*command)(const std::string& script);
    std::vector<std::string> environment;
    // The picture's box, and so the picture, starts no further left or up
    // (the edges of a pane it must lie over).
    int left = 0;
    int top = 0;
    // Where given, exactly where the picture's first pixel must be.
    int picture_x = -1;
    int picture_y = -1;
};

inline std::vector<std::string> xterm_command(const std::string& script)
{
    return {on_path("xterm"), "-ti", "vt340", "-geometry", "100x40+0+0", "-bg", BACKGROUND_NAME, "-fg", "white",
            "-e", "/bin/sh", "-c", script};
}

inline std::vector<std::string> kitty_command(const std::string& script)
{
    return {on_path("kitty"), "--config", "NONE", "-o", "background=" + BACKGROUND_NAME, "-o", "window_padding_width=0",
            "-o", "remember_window_size=no", "-o", "initial_window_width=700", "-o", "initial_window_height=520",
            "-o", "placement_strategy=top-left", "-o", "cursor_blink_interval=0", "/bin/sh", "-c", script};
}

inline const TerminalKind XTERM{"xterm", 1, 1, xterm_command, {"TERM=xterm"}};
// kitty draws with OpenGL 3.3, which Xvfb has through Mesa's software renderer.
inline const TerminalKind KITTY{"kitty", 0, 0, kitty_command, {"LIBGL_ALWAYS_SOFTWARE=1"}};

// The script in the terminal: a red marker line on the main screen, the
// settings before, tgview without a display to open a window on, its
// status and the settings after, then a wait until the test is done.
inline std::string shell_script(const std::string& folder, const std::string& fixture,
                                const std::string& program = TGVIEW_BINARY)
{
    return "printf '\\033[41mmarker\\033[0m\\n'; stty -g >" + folder + "/before; env -u DISPLAY -u WAYLAND_DISPLAY " +
           program + " " + fixture + " >" + folder + "/output 2>&1; echo $? >" + folder + "/status.new; stty -g >" +
           folder + "/after; mv " + folder + "/status.new " + folder + "/status; exec sleep 600";
}

inline std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool has_red_marker(const Capture& capture)
{
    for (const Colour& c : capture.pixels)
        if (c.red > 150 && c.green < 60 && c.blue < 60) return true;
    return false;
}

// Shows the fixture in the terminal and checks it; false where the
// terminal ended without ever opening its window (nothing was checked).
inline bool show_in(const TerminalKind& kind, const Fixture& fixture)
{
    SCOPED_TRACE(kind.name + " showing " + fixture.name);
    const std::string path = write_temp_file(fixture.name + ".gif", fixture.file);
    const std::string folder = path.substr(0, path.rfind('/'));
    Xvfb server;
    std::vector<std::string> extra = kind.environment;
    extra.push_back("DISPLAY=" + server.name());
    Child terminal(kind.command(shell_script(folder, path)), environment_with(extra));

    std::string window;
    std::string last = "no window";
    Capture shown;
    const auto end = Clock::now() + 30s;
    while (Clock::now() < end && !last.empty()) {
        std::this_thread::sleep_for(200ms);
        if (window.empty()) {
            if (!terminal.running()) return false;
            window = visible_window_of(server, terminal.pid());
            continue;
        }
        shown = capture_window(server, window, folder);
        last = differences(shown, fixture, kind.tolerance, kind.edge);
    }
    EXPECT_EQ(last, "") << read_text(folder + "/output");
    const Box bounds = picture_bounds(shown, kind.edge);
    EXPECT_GE(bounds.x, kind.left) << "the picture starts left of where it may";
    EXPECT_GE(bounds.y, kind.top) << "the picture starts above where it may";
    if (kind.picture_x >= 0) {
        EXPECT_EQ(bounds.x, kind.picture_x) << "the picture is not at its place";
        EXPECT_EQ(bounds.y, kind.picture_y) << "the picture is not at its place";
    }

    run_tool(server, {"xdotool", "mousemove", "--window", window, "20", "20"});
    run_tool(server, {"xdotool", "key", "q"});
    for (auto until = Clock::now() + 10s; Clock::now() < until && read_text(folder + "/status").empty();)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(read_text(folder + "/status"), "0\n") << read_text(folder + "/output");
    EXPECT_EQ(read_text(folder + "/before"), read_text(folder + "/after")) << "stty -g the same";
    // The main screen back: its marker shows, the picture is gone.
    Capture after;
    for (auto until = Clock::now() + 5s; Clock::now() < until;) {
        after = capture_window(server, window, folder);
        if (has_red_marker(after) && picture_bounds(after, kind.edge).width < FRAME_W) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(has_red_marker(after)) << "the alternate screen left";
    EXPECT_LT(picture_bounds(after, kind.edge).width, FRAME_W) << "no picture left on the main screen";
    std::filesystem::remove_all(folder);
    return true;
}

}  // namespace shown
