// The built program in a tmux pane inside konsole on a private Xvfb
// server, with tmux's passthrough on. konsole lists sixels, but keeps a
// sixel image on its screen until the whole screen is erased, where tmux
// only writes the pane over it: the picture is drawn in block symbols. The
// pane is the right one of two, below a status line, so that it stands
// away from konsole's first row and column. While the picture is up,
// konsole's window shows the fixture's two flat halves in the cells where
// tmux holds the picture and is as before outside the pane; after a key,
// nothing of the picture anywhere in the window, the window outside the
// pane as before, nothing on konsole's screen that tmux does not hold, and
// the pane given back clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "tests/terminal/terminal_konsole.h"
#include "tests/terminal/terminal_tmux_window.h"

namespace {

using tmux_pane::eventually;
using tmux_pane::Session;
using tmux_pane::TmuxPane;
using namespace tmux_window;

// How far any drawing of the picture, sixels among them (colours in
// percents), is from the fixture's colours at most; the symbols are within
// TOLERANCE (exact in 24-bit colour).
constexpr int ANY_DRAWING = 6;
// The channel tgview's command line waits on before it starts.
const std::string START_CHANNEL = "tgview-start";

// konsole's terminal area fills its window from its corner, and a pane at
// the client's right or bottom edge takes the window's pixels past its
// cells too (konsole paints them in the colours of the cells at its edge).
PanePlace to_the_edges(PanePlace place, const TmuxPane& pane, const Capture& window)
{
    if (place.column + place.columns == number_of(pane, "client_width")) place.right = window.width;
    if (place.row + place.rows == number_of(pane, "client_height")) place.bottom = window.height;
    return place;
}

// The first pixel of the rectangle that is not near `want`; "" where none.
std::string unlike_in(const Capture& now, int left, int top, int right, int bottom, const Colour& want)
{
    if (right - left <= 0 || bottom - top <= 0) return "no room for a flat area";
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (!near(now.at(x, y), want))
                return at(x, y) + ": " + x11_test::text(now.at(x, y)) + " not " + x11_test::text(want);
    return "";
}

// The picture up: the bounds of its colours in the window lie over the
// cells tmux holds it in (within a cell, for the symbols at its edges),
// each half flat in its colour but for a cell at its sides, and the window
// as before outside the pane; "" where all is so.
std::string picture_differences(const Capture& now, const Capture& before, const PanePlace& pane,
                                const tmux_pane::PictureSeen& seen)
{
    int left = now.width, top = now.height, right = -1, bottom = -1;
    for (int y = 0; y < now.height; ++y)
        for (int x = 0; x < now.width; ++x)
            if (of_the_picture(now.at(x, y))) {
                if (!pane.holds(x, y)) return "the picture's colour at " + at(x, y) + " outside the pane";
                left = std::min(left, x);
                right = std::max(right, x + 1);
                top = std::min(top, y);
                bottom = std::max(bottom, y + 1);
            }
    if (right < 0) return "no picture in the window";
    const int cell = pane.cell_width;
    const int first = pane.left + seen.first_column * cell;
    const int end = pane.left + (seen.last_column + 1) * cell;
    if (std::abs(left - first) > cell || std::abs(right - end) > cell)
        return "the picture's columns " + std::to_string(left) + " to " + std::to_string(right) + ", not " +
               std::to_string(first) + " to " + std::to_string(end);
    if (std::abs(bottom - top - seen.rows * pane.cell_height) > pane.cell_height)
        return "the picture " + std::to_string(bottom - top) + " pixels high in " + std::to_string(seen.rows) +
               " rows";
    const int middle = (left + right) / 2;
    for (const std::string& unlike : {unlike_in(now, left + cell, top + pane.cell_height, middle - cell,
                                                bottom - pane.cell_height, LEFT_SEEN),
                                      unlike_in(now, middle + cell, top + pane.cell_height, right - cell,
                                                bottom - pane.cell_height, RIGHT_SEEN),
                                      changed_outside(now, before, pane)})
        if (!unlike.empty()) return unlike;
    return "";
}

TEST(TmuxInKonsole, PassthroughOnSymbolsOverThePaneThenNothingLeft)
{
    for (const std::string tool : {"Xvfb", "konsole", "tmux", "xdotool", "xwd"})
        if (on_path(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    const ProcessResult probe = run_program({tmux_pane::TMUX, "-L", "tgview-probe-" + std::to_string(getpid()), "-f",
                                             "/dev/null", "new-session", "-d", "true"});
    if (probe.exit_status != 0) GTEST_SKIP() << "tmux cannot start a server: " << probe.output;
    // tgview waits until konsole shows the pane and its window is captured.
    Session session(COLUMNS, ROWS, false, tmux_pane::TMUX + " wait-for " + START_CHANNEL + "; ");
    const TmuxPane& pane = session.pane;
    // konsole's 24-bit colour told to tmux, which does not find it out
    // itself (else it draws in 256 colours).
    pane.tmux({"set-option", "-as", "terminal-features", ",xterm-256color:RGB"});
    lay_out(pane, "on");
    const konsole_test::KonsoleHome home;
    TerminalWindow konsole(konsole_test::konsole_command(attach_script(pane)), home.environment());
    if (!konsole.wait_for_window()) GTEST_SKIP() << "konsole ended without opening a window: " << konsole.describe();
    ASSERT_TRUE(eventually([&] { return client_attached(pane); }))
        << "konsole's tmux client did not attach: " << konsole.describe();
    const Capture before = settled(konsole);
    const PanePlace place = to_the_edges(place_of(pane), pane, before);
    ASSERT_GT(place.left, 0);
    ASSERT_GT(place.top, 0);
    ASSERT_GT(place.cell_width, 0) << "tmux knows konsole's cell size";
    pane.tmux({"wait-for", "-S", START_CHANNEL});

    tmux_pane::PictureSeen seen;
    EXPECT_TRUE(eventually([&] { return picture_up(pane, seen) && seen.first_column >= 0; }))
        << "no picture in symbols in the pane:\n" << pane.screen();
    std::string differences;
    eventually([&] { return (differences = picture_differences(konsole.capture(), before, place, seen)).empty(); });
    EXPECT_EQ(differences, "");

    konsole.key("q");
    ASSERT_TRUE(eventually([&] { return shell_back(pane); })) << pane.screen();
    const Capture after = settled(konsole);
    EXPECT_EQ(picture_left(after, ANY_DRAWING), "");
    EXPECT_EQ(changed_outside(after, before, place), "");
    EXPECT_EQ(changed_by_redrawing(pane, konsole, after), "") << "konsole's screen held what tmux does not";
    session.expect_ended_cleanly(0);
}

}  // namespace
