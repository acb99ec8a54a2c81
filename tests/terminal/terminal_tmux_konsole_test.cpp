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
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "tests/terminal/terminal_konsole.h"
#include "tests/terminal/terminal_tmux.h"
#include "tests/terminal/terminal_x11.h"

namespace {

using gif_writer::Colour;
using tmux_pane::eventually;
using tmux_pane::Session;
using tmux_pane::TmuxPane;
using x11_test::Capture;

// The tmux window's size until konsole's client gives it its own.
constexpr int COLUMNS = 80;
constexpr int ROWS = 24;
// The width of the pane left of tgview's.
constexpr int LEFT_PANE_COLUMNS = 20;
// How far konsole's pixels of the symbols may be from the fixture's
// colours, per component (they are exact in 24-bit colour).
constexpr int TOLERANCE = 2;
// How far any drawing of the picture, sixels among them (colours in
// percents), is from the fixture's colours at most.
constexpr int ANY_DRAWING = 6;
// The channel tgview's command line waits on before it starts.
const std::string START_CHANNEL = "tgview-start";

// The pane's place in konsole's window, in pixels, and its cells'.
struct PanePlace {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int cell_width = 0;
    int cell_height = 0;

    bool holds(int x, int y) const { return x >= left && x < left + width && y >= top && y < top + height; }
};

// Below the status line, which stands above the tmux window; konsole's
// terminal area fills its window from its corner, and a pane at the
// client's right or bottom edge takes the window's pixels past its cells
// too (konsole paints them in the colours of the cells at its edge).
PanePlace place_of(const TmuxPane& pane, const Capture& window)
{
    auto number = [&](const std::string& name) { return std::atoi(pane.format("#{" + name + "}").c_str()); };
    PanePlace place{number("pane_left"), number("pane_top") + 1, number("pane_width"), number("pane_height"),
                    number("client_cell_width"), number("client_cell_height")};
    const bool rightmost = place.left + place.width == number("client_width");
    const bool lowest = place.top + place.height == number("client_height");
    place.left *= place.cell_width;
    place.top *= place.cell_height;
    place.width = rightmost ? window.width - place.left : place.width * place.cell_width;
    place.height = lowest ? window.height - place.top : place.height * place.cell_height;
    return place;
}

// tgview's pane made the right one of two, below a status line that shows
// nothing, with the passthrough on; konsole's 24-bit colour told to tmux,
// which does not find it out itself (else it draws in 256 colours).
void lay_out(const TmuxPane& pane)
{
    pane.tmux({"set-option", "-as", "terminal-features", ",xterm-256color:RGB"});
    const std::vector<std::pair<std::string, std::string>> options = {
        {"status", "on"}, {"status-position", "top"}, {"status-left", ""}, {"status-right", ""},
        {"window-status-format", ""}, {"window-status-current-format", ""}, {"allow-passthrough", "on"}};
    for (const auto& [name, value] : options) pane.tmux({"set-option", "-g", name, value});
    pane.tmux({"split-window", "-h", "-b", "-d", "-l", std::to_string(LEFT_PANE_COLUMNS), "-t", "main",
               "exec sleep 600"});
}

// konsole on a private X server of its own, in its own home, with tmux's
// client attached to the pane's server: its window captured whole and
// keys typed into it.
class KonsoleAttached {
public:
    explicit KonsoleAttached(const TmuxPane& pane)
        : konsole_(konsole_test::konsole_command("exec env -u TMUX " + tmux_pane::TMUX + " -S " +
                                                 pane.format("#{socket_path}") + " attach -t main"),
                   x11_test::environment_with(environment()))
    {
    }
    ~KonsoleAttached() { std::filesystem::remove_all(folder_); }
    KonsoleAttached(const KonsoleAttached&) = delete;
    KonsoleAttached& operator=(const KonsoleAttached&) = delete;

    // Waits (20 s) for konsole's window; false where konsole ended or
    // showed none.
    bool wait_for_window()
    {
        for (auto until = x11_test::Clock::now() + std::chrono::seconds(20);
             x11_test::Clock::now() < until && konsole_.running();) {
            const ProcessResult found = run_program(
                {on_path("xdotool"), "search", "--onlyvisible", "--pid", std::to_string(konsole_.pid())},
                {"DISPLAY=" + server_.name()});
            const std::string line = found.output.substr(0, found.output.find('\n'));
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
                window_ = line;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    std::string describe() const { return konsole_.describe() + "\n" + konsole_.output(); }
    Capture capture() const { return x11_test::capture_window(server_, window_, folder_); }
    // The pointer over the window first, so that the key goes to it.
    void key(const std::string& name) const
    {
        x11_test::run_tool(server_, {"xdotool", "mousemove", "--window", window_, "20", "20"});
        x11_test::run_tool(server_, {"xdotool", "key", name});
    }

private:
    std::vector<std::string> environment() const
    {
        std::vector<std::string> out = home_.environment();
        out.push_back("DISPLAY=" + server_.name());
        return out;
    }

    konsole_test::KonsoleHome home_;  // konsole's settings, made first
    x11_test::Xvfb server_;           // konsole's X server
    x11_test::Child konsole_;         // konsole, on that server
    std::string window_;              // its window's id, once found
    // Where its captures are written.
    std::string folder_ = tmux_pane::directory_of(write_temp_file("capture.xwd", {}));
};

bool near(const Colour& a, const Colour& b, int tolerance)
{
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance;
}

// A colour as capture-pane gives it, "R;G;B".
Colour colour_of(const std::string& rgb)
{
    std::stringstream in(rgb);
    int value[3] = {};
    for (int& v : value) {
        in >> v;
        in.ignore(1);
    }
    return {static_cast<std::uint8_t>(value[0]), static_cast<std::uint8_t>(value[1]),
            static_cast<std::uint8_t>(value[2])};
}

const Colour LEFT_SEEN = colour_of(tmux_pane::LEFT_SHOWN);
const Colour RIGHT_SEEN = colour_of(tmux_pane::RIGHT_SHOWN);

bool of_the_picture(const Colour& c, int tolerance)
{
    return near(c, LEFT_SEEN, tolerance) || near(c, RIGHT_SEEN, tolerance);
}

bool same_pixels(const Capture& a, const Capture& b)
{
    if (a.width != b.width || a.height != b.height) return false;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        if (!x11_test::same(a.pixels[i], b.pixels[i])) return false;
    return true;
}

// A capture once konsole has drawn all it was given: the same twice in a
// row, 100 ms apart.
Capture settled(const KonsoleAttached& konsole)
{
    Capture last = konsole.capture();
    for (int tries = 0; tries < 50; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Capture now = konsole.capture();
        if (same_pixels(now, last)) break;
        last = std::move(now);
    }
    return last;
}

std::string at(int x, int y)
{
    return "(" + std::to_string(x) + "," + std::to_string(y) + ")";
}

// The first difference outside the pane from the window before; "" where none.
std::string changed_outside(const Capture& now, const Capture& before, const PanePlace& pane)
{
    if (now.width != before.width || now.height != before.height) return "the window's size changed";
    for (int y = 0; y < now.height; ++y)
        for (int x = 0; x < now.width; ++x)
            if (!pane.holds(x, y) && !x11_test::same(now.at(x, y), before.at(x, y)))
                return at(x, y) + " outside the pane: " + x11_test::text(now.at(x, y)) + " not " +
                       x11_test::text(before.at(x, y));
    return "";
}

// The first pixel of the rectangle that is not near `want`; "" where none.
std::string unlike_in(const Capture& now, int left, int top, int right, int bottom, const Colour& want)
{
    if (right - left <= 0 || bottom - top <= 0) return "no room for a flat area";
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (!near(now.at(x, y), want, TOLERANCE))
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
            if (of_the_picture(now.at(x, y), TOLERANCE)) {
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

// Where the picture's colours, in any drawing of it, are left.
std::string picture_left(const Capture& after)
{
    for (int y = 0; y < after.height; ++y)
        for (int x = 0; x < after.width; ++x)
            if (of_the_picture(after.at(x, y), ANY_DRAWING))
                return "the picture's " + x11_test::text(after.at(x, y)) + " at " + at(x, y);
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
    lay_out(pane);
    KonsoleAttached konsole(pane);
    if (!konsole.wait_for_window()) GTEST_SKIP() << "konsole ended without opening a window: " << konsole.describe();
    ASSERT_TRUE(eventually([&] {
        return pane.format("#{session_attached}") == "1" &&
               pane.format("#{window_width}") == pane.format("#{client_width}");
    })) << "konsole's tmux client did not attach: "
        << konsole.describe();
    const Capture before = settled(konsole);
    const PanePlace place = place_of(pane, before);
    ASSERT_GT(place.left, 0);
    ASSERT_GT(place.top, 0);
    ASSERT_GT(place.cell_width, 0) << "tmux knows konsole's cell size";
    pane.tmux({"wait-for", "-S", START_CHANNEL});

    tmux_pane::PictureSeen seen;
    EXPECT_TRUE(eventually([&] {
        seen = tmux_pane::look_at(pane.screen_with_colours());
        return pane.format("#{alternate_on}") == "1" && seen.first_column >= 0 && seen.left_cells > 0 &&
               seen.right_cells > 0;
    })) << "no picture in symbols in the pane:\n"
        << pane.screen();
    std::string differences;
    eventually([&] { return (differences = picture_differences(konsole.capture(), before, place, seen)).empty(); });
    EXPECT_EQ(differences, "");

    konsole.key("q");
    ASSERT_TRUE(eventually([&] { return pane.format("#{alternate_on}") == "0" && pane.at_prompt(); }))
        << pane.screen();
    const Capture after = settled(konsole);
    EXPECT_EQ(picture_left(after), "");
    EXPECT_EQ(changed_outside(after, before, place), "");
    // tmux draws konsole's whole screen again from what it holds: the same.
    pane.tmux({"refresh-client"});
    EXPECT_TRUE(same_pixels(settled(konsole), after)) << "konsole's screen held what tmux does not";
    session.expect_ended_cleanly(0);
}

}  // namespace
