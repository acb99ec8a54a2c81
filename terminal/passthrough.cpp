// Pixels from inside tmux, passed through to the terminal it runs in.
#include "terminal/passthrough.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr char ESC = '\x1b';
constexpr std::string_view PASSTHROUGH_START = "\x1bPtmux;";
constexpr std::string_view STRING_END = "\x1b\\";
// The pane's colours reset and its screen cleared.
constexpr std::string_view CLEAR_SCREEN = "\x1b[0m\x1b[2J";
// The device attributes asked of tmux itself, which answers in turn.
constexpr std::string_view ASK_TMUX = "\x1b[c";
// The outer terminal's cursor asked for, then its device attributes, so
// that the wait ends on their answer.
constexpr std::string_view ASK_CURSOR = "\x1b[6n\x1b[c";
// How long an answer may take, tmux's or the outer terminal's.
constexpr int ANSWER_MILLISECONDS = 100;
constexpr int SIXEL_BAND = 6;

// Moves the cursor to a cell, 0-based.
std::string cursor_to(int column, int row)
{
    char sequence[32];
    const int length = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row + 1, column + 1);
    return std::string(sequence, static_cast<std::size_t>(length));
}

// The canvas rows from `first` to `end` in an image whose top, canvas row
// `origin`, is at `place` on the screen; halved until each part fits.
void append_rows(std::string& out, const IndexedPicture& picture, const PixelLayout& layout,
                 const std::string& place, int origin, int first, int end)
{
    const std::string sixels = encode_sixel_rows(picture, layout, origin, first, end);
    if (sixels.size() <= PASSTHROUGH_PART_BYTES || end - first <= SIXEL_BAND) {
        out += tmux_passthrough(place + sixels);
        return;
    }
    const int middle = first + std::max(1, (end - first) / 2 / SIXEL_BAND) * SIXEL_BAND;
    append_rows(out, picture, layout, place, origin, first, middle);
    append_rows(out, picture, layout, place, origin, middle, end);
}

}  // namespace

bool inside_tmux(const char* const* environment)
{
    return !environment_value(environment, "TMUX").empty() && environment_value(environment, "STY").empty();
}

std::string tmux_passthrough(std::string_view bytes)
{
    std::string out(PASSTHROUGH_START);
    for (char c : bytes) {
        if (c == ESC) out += ESC;
        out += c;
    }
    out += STRING_END;
    return out;
}

std::string outer_terminal_questions()
{
    return tmux_passthrough("\x1b[16t\x1b[c");
}

std::string passthrough_sixels(const IndexedPicture& picture, const PixelLayout& layout, int column, int row)
{
    std::string out;
    const int height = layout.offset_y + layout.image_height;
    for (int line = 0; line * layout.cell_height < height; ++line) {
        const int top = line * layout.cell_height;
        append_rows(out, picture, layout, cursor_to(column, row + line), top, top,
                    std::min(top + layout.cell_height, height));
    }
    return out;
}

bool draw_through_tmux(TerminalSession& session, const IndexedPicture& picture, const TerminalSize& size)
{
    const PixelLayout layout = fit_pixels(size, 1);
    if (!layout.fits) return false;
    session.write_all(std::string(CLEAR_SCREEN) + cursor_to(layout.box.column, layout.box.row));
    session.ask(ASK_TMUX, ANSWER_MILLISECONDS);
    const TerminalReport report = session.ask(tmux_passthrough(ASK_CURSOR), ANSWER_MILLISECONDS);
    if (report.cursor_row <= 0 || report.cursor_column <= 0) return false;
    session.write_all(passthrough_sixels(picture, layout, report.cursor_column - 1, report.cursor_row - 1));
    return true;
}
