// The built program in a tmux pane inside xterm as a VT340, with tmux's
// passthrough on: the sixels passed through to xterm, every frame pixel
// at its place over the pane, and after a key the pane and xterm as
// before. The pane is the right one of two, below a status line at the
// top, so that it stands away from xterm's first row and column; the
// status line and the borders are drawn in the background's colour,
// made xterm's colour 13 and
// colour 5 (which it stands for where TERM=xterm has 8 colours).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "tests/terminal/terminal_shown.h"

namespace {

using namespace shown;

std::string socket_name()
{
    return "tgview-shown-" + std::to_string(getpid());
}

std::vector<std::string> xterm_tmux_command(const std::string& script)
{
    std::vector<std::string> command = {on_path("xterm"), "-ti", "vt340", "-geometry", "110x42+0+0", "-bg",
                                        BACKGROUND_NAME, "-fg", "white", "-xrm", "XTerm*color5: " + BACKGROUND_NAME, "-xrm",
                                        "XTerm*color13: " + BACKGROUND_NAME, "-e", on_path("tmux"), "-L",
                                        socket_name(), "-f", "/dev/null", "new-session", "sleep 600"};
    const std::string hidden = "fg=colour13,bg=colour13";
    const std::vector<std::pair<std::string, std::string>> options = {
        {"status-position", "top"}, {"status-style", hidden},
        {"status-left", ""}, {"status-right", ""}, {"window-status-format", ""},
        {"window-status-current-format", ""}, {"pane-border-style", hidden},
        {"pane-active-border-style", hidden}, {"allow-passthrough", "on"},
        {"default-terminal", "tmux-256color"}, {"destroy-unattached", "on"}};
    for (const auto& [name, value] : options) command.insert(command.end(), {";", "set-option", "-g", name, value});
    command.insert(command.end(), {";", "split-window", "-h", "-l", "75", script});
    return command;
}

// The tmux server, which leaves xterm's session, ended with the test (and
// with xterm, its only client, should the test be killed).
struct TmuxServer {
    ~TmuxServer() { run_program({on_path("tmux"), "-L", socket_name(), "kill-server"}); }
};

// The right pane starts after 110 - 75 - 1 columns and the border, below
// the status line: at (35, 1) in cells of 6x13 pixels, past xterm's
// 1-pixel edge. xterm's text starts 3 pixels in (that edge and its inner
// border); the pane is 75x41 cells, so the picture 450x337 pixels, its
// full width, in 26 rows centred in the 41: 7 rows down.
const TerminalKind XTERM_TMUX{"xterm with tmux", 1, 1, xterm_tmux_command, {"TERM=xterm"}, 1 + 35 * 6, 1 + 13,
                              3 + 35 * 6, 3 + 13 + 7 * 13};

TEST(TerminalTmuxPassthrough, SixelsOverThePaneEveryPixelThenAsBefore)
{
    for (const std::string tool : {"Xvfb", "xterm", "tmux", "xdotool", "xwd"})
        if (on_path(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    TmuxServer server;
    EXPECT_TRUE(show_in(XTERM_TMUX, full_256_colours())) << "xterm ended without a window";
    EXPECT_TRUE(show_in(XTERM_TMUX, small_two_colours())) << "xterm ended without a window";
}

}  // namespace
