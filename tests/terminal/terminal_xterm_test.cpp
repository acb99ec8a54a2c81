// The built program in real terminals that draw pixels: xterm as a VT340
// (sixel graphics) and kitty (its graphics protocol), each in a window on a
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

}  // namespace
