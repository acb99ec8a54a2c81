// The built program in a tmux pane whose environment names a Wayland
// compositor that has no keyboard to give a window: a window there could
// take no key, so the picture is drawn in the terminal instead.
#include <gtest/gtest.h>

#include "tests/terminal/terminal_tmux.h"
#include "tests/window/wayland_harness.h"

namespace {

using tmux_pane::PictureSeen;
using tmux_pane::Session;

// The variable of `environment` named `name`, as NAME=VALUE.
std::string variable(const std::vector<std::string>& environment, const std::string& name)
{
    for (const std::string& entry : environment)
        if (entry.starts_with(name + "=")) return entry;
    return "";
}

TEST(TerminalAfterWayland, CompositorWithoutKeyboardLeavesThePictureToTheTerminal)
{
    wayland_harness::Sway sway(1920, 1600, 1);
    if (!sway.failure().empty()) GTEST_SKIP() << sway.failure();
    const std::vector<std::string> environment = sway.environment();
    Session session(80, 24, false,
                    variable(environment, "XDG_RUNTIME_DIR") + " " + variable(environment, "WAYLAND_DISPLAY") + " ");
    // As with no compositor at all: 24 rows of 64 columns, centred.
    const PictureSeen seen = session.pane.wait_for_picture(24, 8, 71);
    EXPECT_EQ(seen.rows, 24) << session.pane.screen();
    EXPECT_FALSE(sway.window().has_value()) << "a Wayland window was opened";
    session.pane.press("q");
    session.expect_ended_cleanly(0);
    EXPECT_EQ(session.pane.screen().find("Cannot show"), std::string::npos) << session.pane.screen();
}

}  // namespace
