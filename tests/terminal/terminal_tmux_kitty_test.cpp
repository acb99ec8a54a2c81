// The built program in a tmux pane inside kitty on a private Xvfb server,
// with tmux's passthrough off and on. kitty's pictures would stay inside a
// pane only through its placeholders, which kitty 0.26 lacks, and kitty
// draws no sixels: either way the picture is drawn in block symbols. The
// pane is the right one of two, below a status line, so that it stands
// away from kitty's first row and column. While the picture is up, kitty's
// window shows the fixture's flat halves in the cells where tmux holds
// them, kitty's background in the rest of the pane and everything else as
// before; after a key, none of the picture on kitty's screen, nothing
// there but what tmux holds, everything outside the pane as before, and
// the pane's main screen as tgview found it, the shell's prompt below.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/terminal/terminal_shown.h"
#include "tests/terminal/terminal_tmux_window.h"

namespace {

using tmux_pane::CellSeen;
using tmux_pane::eventually;
using tmux_pane::Session;
using tmux_pane::TmuxPane;
using namespace tmux_window;

// kitty on a private X server with tmux's client attached to the pane's
// server.
std::vector<std::string> kitty_attached(const TmuxPane& pane)
{
    return shown::kitty_command(tmux_window::attach_script(pane));
}

// The first pixel of a cell's inside (all but `edge` pixels at its sides)
// that is not near `want`, or none.
std::optional<std::pair<int, int>> first_unlike(const Capture& now, int left, int top, const PanePlace& pane,
                                                int edge, const Colour& want)
{
    for (int y = top + edge; y < top + pane.cell_height - edge; ++y)
        for (int x = left + edge; x < left + pane.cell_width - edge; ++x)
            if (x >= now.width || y >= now.height || !near(now.at(x, y), want)) return std::pair{x, y};
    return std::nullopt;
}

// Each cell of the pane in kitty's window as tmux holds it: one of the
// fixture's colours all over but at its edges, or kitty's background all
// over where nothing is drawn. Cells of two colours are not looked at.
void in_the_pane(const Capture& now, const std::vector<std::vector<CellSeen>>& cells, const PanePlace& pane,
                 Differences& out)
{
    const CellSeen blank{" ", "", false};
    for (int row = 0; row < pane.rows; ++row)
        for (int column = 0; column < pane.columns; ++column) {
            const auto r = static_cast<std::size_t>(row), c = static_cast<std::size_t>(column);
            const CellSeen& cell = r < cells.size() && c < cells[r].size() ? cells[r][c] : blank;
            const bool left_half = cell.flat_colour == tmux_pane::LEFT_SHOWN;
            if (cell.coloured && !left_half && cell.flat_colour != tmux_pane::RIGHT_SHOWN) continue;
            const Colour want = !cell.coloured ? shown::BACKGROUND : left_half ? LEFT_SEEN : RIGHT_SEEN;
            const std::optional<std::pair<int, int>> unlike =
                first_unlike(now, (pane.column + column) * pane.cell_width, (pane.row + row) * pane.cell_height,
                             pane, cell.coloured ? 1 : 0, want);
            if (unlike)
                out.add("pane cell " + at(column, row) + " at " + at(unlike->first, unlike->second) + " not " +
                        x11_test::text(want) + (cell.coloured ? "" : " (kitty's background)"));
        }
}

// The picture up in the pane, in kitty's window where tmux holds it;
// "" where all is as it should be, else what differs.
std::string picture_differences(const TerminalWindow& kitty, const TmuxPane& pane, const PanePlace& place,
                                const Capture& before)
{
    const std::vector<std::vector<CellSeen>> cells = tmux_pane::cells_seen(pane.screen_with_colours());
    const Capture now = kitty.capture();
    Differences out;
    in_the_pane(now, cells, place, out);
    outside_the_pane(now, before, place, out);
    return out.text();
}

// What the pane holds that is neither a space nor a block symbol
// (U+2580 to U+259F, "\xe2\x96\x80" to "\xe2\x96\x9f").
std::string stray_text(const std::string& screen)
{
    std::string out;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] == ' ' || screen[i] == '\n') continue;
        if (screen.compare(i, 2, "\xe2\x96") == 0 && i + 2 < screen.size() &&
            static_cast<unsigned char>(screen[i + 2]) <= 0x9f) {
            i += 2;
            continue;
        }
        out += screen[i];
    }
    return out;
}

// The pane's main screen with its colours: the one in view, or the one
// kept while the alternate screen is.
std::string main_screen(const TmuxPane& pane)
{
    if (pane.format("#{alternate_on}") == "1") return pane.tmux({"capture-pane", "-p", "-e", "-a", "-t", "main"});
    return pane.tmux({"capture-pane", "-p", "-e", "-t", "main"});
}

// The main screen kept while the picture was up, with the shell's prompt
// on `row`, which must be below the text kept.
std::string with_prompt(const std::string& kept, int row)
{
    std::vector<std::string> lines;
    std::istringstream in(kept);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    int last_text = -1;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i)
        if (!lines[static_cast<std::size_t>(i)].empty()) last_text = i;
    if (row <= last_text || row >= static_cast<int>(lines.size()))
        return "the prompt on row " + std::to_string(row) + ", not below the text kept";
    lines[static_cast<std::size_t>(row)] = tmux_pane::PROMPT.substr(0, tmux_pane::PROMPT.size() - 1);
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

class TmuxInKitty : public testing::TestWithParam<const char*> {};

TEST_P(TmuxInKitty, SymbolsOverThePaneThenAllAsBefore)
{
    for (const std::string tool : {"Xvfb", "kitty", "tmux", "xdotool", "xwd"})
        if (on_path(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    // As from a tmux started in kitty, whose programs kitty names itself to.
    Session session(COLUMNS, ROWS, Session::Idle{}, "KITTY_WINDOW_ID=1 ");
    const TmuxPane& pane = session.pane;
    lay_out(pane, GetParam());
    TerminalWindow kitty(kitty_attached(pane), shown::KITTY.environment);
    if (!kitty.wait_for_window())
        GTEST_SKIP() << "kitty ended without opening a window: it needs OpenGL 3.3, here from Mesa's software "
                        "renderer (llvmpipe, LIBGL_ALWAYS_SOFTWARE=1). "
                     << kitty.describe();
    ASSERT_TRUE(eventually([&] { return client_attached(pane); })) << "kitty's tmux client did not attach";
    const PanePlace place = place_of(pane);
    ASSERT_GT(place.column, 0);
    ASSERT_GT(place.row, 0);
    ASSERT_GT(place.cell_width, 0) << "tmux knows kitty's cell size";
    const Capture before = settled(kitty);

    session.start();
    tmux_pane::PictureSeen seen;
    ASSERT_TRUE(eventually([&] { return picture_up(pane, seen); })) << pane.screen();
    std::string differences;
    eventually([&] { return (differences = picture_differences(kitty, pane, place, before)).empty(); });
    EXPECT_EQ(differences, "");
    EXPECT_EQ(stray_text(pane.screen()), "") << pane.screen();
    // One box of rows alike, flat in the halves' colours but where they meet.
    seen = tmux_pane::look_at(pane.screen_with_colours());
    EXPECT_GE(seen.first_column, 0) << pane.screen();
    EXPECT_GE(seen.rows, place.rows / 2);
    EXPECT_GE(seen.left_cells + seen.right_cells, seen.rows * (seen.last_column - seen.first_column - 1));
    const std::string kept = main_screen(pane);

    kitty.key("q");
    ASSERT_TRUE(eventually([&] { return shell_back(pane); })) << pane.screen();
    const Capture after = settled(kitty);
    EXPECT_EQ(picture_left(after), "");
    EXPECT_EQ(changed_outside(after, before, place), "");
    // The pane's main screen as tgview found it, the prompt added.
    EXPECT_EQ(main_screen(pane), with_prompt(kept, std::stoi(pane.format("#{cursor_y}"))));
    EXPECT_EQ(changed_by_redrawing(pane, kitty, after), "") << "kitty's screen held what tmux does not";
    session.expect_ended_cleanly(0);
}

INSTANTIATE_TEST_SUITE_P(Passthrough, TmuxInKitty, testing::Values("off", "on"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "on" ? std::string("On") : std::string("Off");
                         });

}  // namespace
