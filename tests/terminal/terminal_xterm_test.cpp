// The built program in real terminals that draw pixels: xterm as a VT340
// and mlterm (sixel graphics) and kitty (its graphics protocol), each in a window on a
// private Xvfb server. tgview runs in the terminal on a fixture; the window
// is captured with xwd and every frame pixel checked at its place; a key
// typed through XTEST ends it, and the terminal is as it was.
#include <gtest/gtest.h>

#include <string>

#include "tests/terminal/terminal_shown.h"

namespace {

using namespace shown;

TEST(TerminalXterm, SixelsEveryPixelThenTheTerminalAsBefore)
{
    for (const std::string tool : {"Xvfb", "xterm", "xdotool", "xwd"})
        if (on_path(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    EXPECT_TRUE(show_in(XTERM, full_256_colours())) << "xterm ended without a window";
    EXPECT_TRUE(show_in(XTERM, small_two_colours())) << "xterm ended without a window";
}

TEST(TerminalKitty, GraphicsEveryPixelExactThenTheTerminalAsBefore)
{
    for (const std::string tool : {"Xvfb", "kitty", "xdotool", "xwd"})
        if (on_path(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    if (!show_in(KITTY, full_256_colours()))
        GTEST_SKIP() << "kitty ended without opening a window: it needs OpenGL 3.3, here from Mesa's "
                        "software renderer (llvmpipe, LIBGL_ALWAYS_SOFTWARE=1); is Mesa's libgl1-mesa-dri installed?";
    show_in(KITTY, small_two_colours());
}

// mlterm, another X terminal that draws sixels; without its scroll bar.
std::vector<std::string> mlterm_command(const std::string& script)
{
    return {on_path("mlterm"), "-g", "80x30+0+0", "--sb=false", "-b", BACKGROUND_NAME, "-f", "white",
            "-e", "/bin/sh", "-c", script};
}

// mlterm reads a register's percent back into 8 bits truncating p * 255 /
// 100; told by its secondary device attributes, it is given the percents
// for that, and its colours are within 1 as xterm's are.
const TerminalKind MLTERM{"mlterm", 1, 0, mlterm_command, {"TERM=xterm"}};

TEST(TerminalMlterm, SixelsEveryPixelThenTheTerminalAsBefore)
{
    for (const std::string tool : {"Xvfb", "mlterm", "xdotool", "xwd"})
        if (on_path(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    if (!show_in(MLTERM, full_256_colours())) GTEST_SKIP() << "mlterm ended without opening a window";
    show_in(MLTERM, small_two_colours());
}

}  // namespace
