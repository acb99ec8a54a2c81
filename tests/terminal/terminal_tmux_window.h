// tgview in a tmux pane inside a terminal's window on a private X server,
// for the end-to-end tests: tmux laid out so that tgview's pane stands away
// from the window's first row and column, the terminal's tmux client
// attached to the pane's server, and the window's pixels looked at in the
// pane and compared with an earlier capture outside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/terminal/terminal_tmux.h"
#include "tests/terminal/terminal_x11.h"

namespace tmux_window {

using gif_writer::Colour;
using tmux_pane::TmuxPane;
using x11_test::Capture;
using x11_test::TerminalWindow;

// The tmux window's size until the terminal's client gives it its own.
inline constexpr int COLUMNS = 80;
inline constexpr int ROWS = 24;
// The width of the pane left of tgview's.
inline constexpr int LEFT_PANE_COLUMNS = 20;
// How far a terminal's pixels of the symbols may be from the fixture's
// colours, per component.
inline constexpr int TOLERANCE = 2;
// How many differences are told in full.
inline constexpr int TOLD = 5;

// A number tmux formats for the pane, such as "pane_left".
inline int number_of(const TmuxPane& pane, const std::string& name)
{
    return std::atoi(pane.format("#{" + name + "}").c_str());
}

// The pane's place in the terminal's window: its cells, their size, and
// the pixels it takes.
struct PanePlace {
    int column = 0, row = 0;                       // its first cell
    int columns = 0, rows = 0;                     // its size in cells
    int cell_width = 0, cell_height = 0;           // a cell's size in pixels
    int left = 0, top = 0, right = 0, bottom = 0;  // its pixels, right and bottom past them

    bool holds(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// Below the status line, which stands above the tmux window; the pixels
// those of its cells, the terminal's area filling its window from its
// corner.
inline PanePlace place_of(const TmuxPane& pane)
{
    PanePlace place{number_of(pane, "pane_left"),         number_of(pane, "pane_top") + 1,
                    number_of(pane, "pane_width"),        number_of(pane, "pane_height"),
                    number_of(pane, "client_cell_width"), number_of(pane, "client_cell_height")};
    place.left = place.column * place.cell_width;
    place.top = place.row * place.cell_height;
    place.right = (place.column + place.columns) * place.cell_width;
    place.bottom = (place.row + place.rows) * place.cell_height;
    return place;
}

// tgview's pane made the right one of two, below a status line that shows
// nothing, with the passthrough as given.
inline void lay_out(const TmuxPane& pane, const std::string& passthrough)
{
    const std::vector<std::pair<std::string, std::string>> options = {
        {"status", "on"}, {"status-position", "top"}, {"status-left", ""}, {"status-right", ""},
        {"window-status-format", ""}, {"window-status-current-format", ""}, {"allow-passthrough", passthrough}};
    for (const auto& [name, value] : options) pane.tmux({"set-option", "-g", name, value});
    pane.tmux({"split-window", "-h", "-b", "-d", "-l", std::to_string(LEFT_PANE_COLUMNS), "-t", "main",
               "exec sleep 600"});
}

// What the terminal runs: tmux's client attached to the pane's server.
inline std::string attach_script(const TmuxPane& pane)
{
    return "exec env -u TMUX " + tmux_pane::TMUX + " -S " + pane.format("#{socket_path}") + " attach -t main";
}

// The terminal's tmux client attached, the tmux window its size.
inline bool client_attached(const TmuxPane& pane)
{
    return pane.format("#{session_attached}") == "1" &&
           pane.format("#{window_width}") == pane.format("#{client_width}");
}

// The first few differences found, and how many in all.
class Differences {
public:
    void add(const std::string& what)
    {
        if (count_++ < TOLD) told_ << what << "\n";
    }
    std::string text() const
    {
        return count_ > TOLD ? told_.str() + "... " + std::to_string(count_) + " in all\n" : told_.str();
    }

private:
    std::ostringstream told_;  // the differences told in full
    int count_ = 0;            // all found
};

inline std::string at(int x, int y)
{
    return "(" + std::to_string(x) + "," + std::to_string(y) + ")";
}

inline bool near(const Colour& a, const Colour& b, int tolerance = TOLERANCE)
{
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance;
}

// A colour as capture-pane gives it, "R;G;B".
inline Colour colour_of(const std::string& rgb)
{
    int red = 0, green = 0, blue = 0;
    std::sscanf(rgb.c_str(), "%d;%d;%d", &red, &green, &blue);
    return {static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green), static_cast<std::uint8_t>(blue)};
}

inline const Colour LEFT_SEEN = colour_of(tmux_pane::LEFT_SHOWN);
inline const Colour RIGHT_SEEN = colour_of(tmux_pane::RIGHT_SHOWN);

inline bool of_the_picture(const Colour& c, int tolerance = TOLERANCE)
{
    return near(c, LEFT_SEEN, tolerance) || near(c, RIGHT_SEEN, tolerance);
}

// Where two captures of the window differ, but for the pixels `skip`
// holds.
inline void changes_in(const Capture& now, const Capture& then, const std::function<bool(int, int)>& skip,
                       Differences& out)
{
    if (now.width != then.width || now.height != then.height) {
        out.add("the window's size changed");
        return;
    }
    for (int y = 0; y < now.height; ++y)
        for (int x = 0; x < now.width; ++x)
            if (!skip(x, y) && !x11_test::same(now.at(x, y), then.at(x, y)))
                out.add(at(x, y) + ": " + x11_test::text(now.at(x, y)) + " not " + x11_test::text(then.at(x, y)));
}

// Where two whole captures differ; "" where they do not.
inline std::string changes(const Capture& now, const Capture& then)
{
    Differences out;
    changes_in(now, then, [](int, int) { return false; }, out);
    return out.text();
}

// Outside the pane, the window as before.
inline void outside_the_pane(const Capture& now, const Capture& before, const PanePlace& pane, Differences& out)
{
    changes_in(now, before, [&](int x, int y) { return pane.holds(x, y); }, out);
}

// Where the window outside the pane is not as before; "" where it is.
inline std::string changed_outside(const Capture& now, const Capture& before, const PanePlace& pane)
{
    Differences out;
    outside_the_pane(now, before, pane, out);
    return out.text();
}

// A capture once the terminal has drawn all it was given: the same twice
// in a row, 100 ms apart.
inline Capture settled(const TerminalWindow& terminal)
{
    Capture last = terminal.capture();
    for (int tries = 0; tries < 50; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Capture now = terminal.capture();
        if (changes(now, last).empty()) break;
        last = std::move(now);
    }
    return last;
}

// tmux draws the terminal's whole screen again from what it holds: where
// the window then differs from `shown`, what the screen held that tmux
// does not.
inline std::string changed_by_redrawing(const TmuxPane& pane, const TerminalWindow& terminal, const Capture& shown)
{
    pane.tmux({"refresh-client"});
    return changes(settled(terminal), shown);
}

// The fixture's colours, within `tolerance`, anywhere in the window.
inline std::string picture_left(const Capture& capture, int tolerance = TOLERANCE)
{
    Differences out;
    for (int y = 0; y < capture.height; ++y)
        for (int x = 0; x < capture.width; ++x)
            if (of_the_picture(capture.at(x, y), tolerance))
                out.add("the picture's " + x11_test::text(capture.at(x, y)) + " at " + at(x, y));
    return out.text();
}

// The picture up in the pane as tmux holds it, both halves in view; what
// is seen of it in `seen`.
inline bool picture_up(const TmuxPane& pane, tmux_pane::PictureSeen& seen)
{
    seen = tmux_pane::look_at(pane.screen_with_colours());
    return pane.format("#{alternate_on}") == "1" && seen.left_cells > 0 && seen.right_cells > 0;
}

// The main screen back in the pane, the shell at its prompt.
inline bool shell_back(const TmuxPane& pane)
{
    return pane.format("#{alternate_on}") == "0" && pane.at_prompt();
}

}  // namespace tmux_window
