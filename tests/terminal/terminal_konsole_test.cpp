// The built program in konsole in a window on a private Xvfb server,
// checked as in the other X terminals: every frame pixel at its place, then
// a key, and the terminal as it was. konsole answers the kitty graphics
// query as well as offering sixels, so the picture comes in kitty's
// protocol. konsole runs as terminal_konsole.h sets it up.
#include <gtest/gtest.h>

#include <string>

#include "tests/terminal/terminal_konsole.h"
#include "tests/terminal/terminal_shown.h"

namespace {

using namespace shown;
using konsole_test::konsole_command;
using konsole_test::KonsoleHome;

TEST(TerminalKonsole, GraphicsEveryPixelThenTheTerminalAsBefore)
{
    for (const std::string tool : {"Xvfb", "konsole", "xdotool", "xwd"})
        if (on_path(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    const KonsoleHome home;
    // Within 1 of each colour as for sixels (kitty's are exact), should
    // konsole take sixels instead.
    const TerminalKind konsole{"konsole", 1, 0, konsole_command, home.environment()};
    if (!show_in(konsole, full_256_colours())) GTEST_SKIP() << "konsole ended without opening a window";
    show_in(konsole, small_two_colours());
}

}  // namespace
