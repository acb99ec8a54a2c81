// The picture on the Linux console: half blocks in the 16 colours its
// default palette shows, chosen here (no libchafa), and how the console is
// told from other terminals.
#include <array>
#include <cassert>
#include <string>

#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "terminal/backend.h"

namespace {

constexpr std::size_t RGB_BYTES = 3;
// The virtual consoles are the character devices 4:1 to 4:63.
constexpr unsigned VIRTUAL_CONSOLE_MAJOR = 4;
constexpr unsigned LAST_VIRTUAL_CONSOLE = 63;
constexpr int BRIGHT = 8;  // the first bright colour; backgrounds are below it
constexpr std::string_view SYMBOL_TEXT[] = {"\u2580", "\u2584", "\u2588"};  // ▀ ▄ █

int distance(const ConsoleRgb& a, const ConsoleRgb& b)
{
    int sum = 0;
    for (std::size_t i = 0; i < RGB_BYTES; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

// The console colour of [0, end) nearest `colour`, and its distance.
int nearest(const ConsoleRgb& colour, int end, int& best_distance)
{
    int best = 0;
    best_distance = distance(colour, CONSOLE_PALETTE[0]);
    for (int c = 1; c < end; ++c) {
        const int d = distance(colour, CONSOLE_PALETTE[static_cast<std::size_t>(c)]);
        if (d < best_distance) {
            best = c;
            best_distance = d;
        }
    }
    return best;
}

// The average colour of the frame's pixels under one half of a cell: the
// half-cells divide the frame evenly, each at least one frame pixel.
ConsoleRgb average(const IndexedPicture& picture, int x, int y, int across, int down)
{
    const int left = x * FRAME_WIDTH / across;
    const int right = std::max(left + 1, (x + 1) * FRAME_WIDTH / across);
    const int top = y * FRAME_HEIGHT / down;
    const int bottom = std::max(top + 1, (y + 1) * FRAME_HEIGHT / down);
    std::array<long, RGB_BYTES> sum{};
    for (int row = top; row < bottom; ++row)
        for (int column = left; column < right; ++column) {
            const std::size_t index = picture.pixels[static_cast<std::size_t>(row * FRAME_WIDTH + column)];
            for (std::size_t i = 0; i < RGB_BYTES; ++i) sum[i] += picture.colours[index * RGB_BYTES + i];
        }
    const long count = static_cast<long>(right - left) * (bottom - top);
    ConsoleRgb out{};
    for (std::size_t i = 0; i < RGB_BYTES; ++i) out[i] = static_cast<int>((sum[i] + count / 2) / count);
    return out;
}

// The SGR that makes `cell`'s colours the current ones, given the current
// ones (-1 where not known); empty where they already are. A bright text
// colour is the bold of a dark one on the console (90-97 set bold), so a
// dark one after it clears bold first (22).
std::string colours_for(const ConsoleCell& cell, int& foreground, int& background)
{
    std::string parameters;
    const auto add = [&parameters](const std::string& each) {
        parameters += (parameters.empty() ? "" : ";") + each;
    };
    if (cell.foreground != foreground) {
        if (cell.foreground >= BRIGHT)
            add(std::to_string(90 + cell.foreground - BRIGHT));
        else
            add((foreground >= BRIGHT || foreground < 0 ? "22;" : "") + std::to_string(30 + cell.foreground));
        foreground = cell.foreground;
    }
    if (cell.symbol != ConsoleSymbol::FULL_BLOCK && cell.background != background) {
        add(std::to_string(40 + cell.background));
        background = cell.background;
    }
    return parameters.empty() ? "" : "\x1b[" + parameters + "m";
}

}  // namespace

const std::array<ConsoleRgb, 16> CONSOLE_PALETTE = {{
    {0x00, 0x00, 0x00}, {0xaa, 0x00, 0x00}, {0x00, 0xaa, 0x00}, {0xaa, 0x55, 0x00},
    {0x00, 0x00, 0xaa}, {0xaa, 0x00, 0xaa}, {0x00, 0xaa, 0xaa}, {0xaa, 0xaa, 0xaa},
    {0x55, 0x55, 0x55}, {0xff, 0x55, 0x55}, {0x55, 0xff, 0x55}, {0xff, 0xff, 0x55},
    {0x55, 0x55, 0xff}, {0xff, 0x55, 0xff}, {0x55, 0xff, 0xff}, {0xff, 0xff, 0xff},
}};

// The text colour may be any of the 16, the background only one of the
// first 8: the upper half block gives the top half the text colour, the
// lower half block the bottom half, the full block both. Of these, the
// one nearest the two halves' colours (the least squared distance, which
// for averages is the least over the halves' pixels too).
ConsoleCell console_cell(const ConsoleRgb& top, const ConsoleRgb& bottom)
{
    int top16, top8, bottom16, bottom8;
    const int top_any = nearest(top, 16, top16);
    const int top_dark = nearest(top, BRIGHT, top8);
    const int bottom_any = nearest(bottom, 16, bottom16);
    const int bottom_dark = nearest(bottom, BRIGHT, bottom8);
    int both = 0;
    int both_cost = -1;
    for (int c = 0; c < 16; ++c) {
        const ConsoleRgb& colour = CONSOLE_PALETTE[static_cast<std::size_t>(c)];
        const int cost = distance(top, colour) + distance(bottom, colour);
        if (both_cost < 0 || cost < both_cost) {
            both = c;
            both_cost = cost;
        }
    }
    ConsoleCell cell{ConsoleSymbol::FULL_BLOCK, both, 0};
    int best = both_cost;
    if (top16 + bottom8 < best) {
        cell = {ConsoleSymbol::UPPER_HALF, top_any, bottom_dark};
        best = top16 + bottom8;
    }
    if (top8 + bottom16 < best) cell = {ConsoleSymbol::LOWER_HALF, bottom_any, top_dark};
    assert(cell.foreground >= 0 && cell.foreground < 16 && cell.background >= 0 && cell.background < BRIGHT);
    return cell;
}

std::string draw_console_picture(const IndexedPicture& picture, const TerminalSize& size)
{
    const CellBox box = fit_cells(size);
    std::string out(CLEAR_SCREEN);
    int foreground = -1;
    int background = -1;
    for (int row = 0; row < box.rows; ++row) {
        out += cursor_to(box.column, box.row + row);
        for (int column = 0; column < box.columns; ++column) {
            const ConsoleCell cell = console_cell(average(picture, column, row * 2, box.columns, box.rows * 2),
                                                  average(picture, column, row * 2 + 1, box.columns, box.rows * 2));
            out += colours_for(cell, foreground, background);
            out += SYMBOL_TEXT[static_cast<int>(cell.symbol)];
        }
    }
    return out + "\x1b[0m";
}

bool is_virtual_console(int handle)
{
    int mode = 0;
    return ioctl(handle, KDGETMODE, &mode) == 0;
}

// The terminal's own device: /dev/tty's handle names the terminal behind
// it only through TIOCGDEV.
std::string console_screen_path(int handle)
{
    unsigned int device = 0;
    struct stat status {};
    dev_t number = 0;
    if (ioctl(handle, TIOCGDEV, &device) == 0)
        number = device;
    else if (fstat(handle, &status) == 0 && S_ISCHR(status.st_mode))
        number = status.st_rdev;
    if (major(number) != VIRTUAL_CONSOLE_MAJOR) return {};
    const unsigned console = minor(number);
    if (console < 1 || console > LAST_VIRTUAL_CONSOLE) return {};
    return "/dev/vcsa" + std::to_string(console);
}
