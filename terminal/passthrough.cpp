// Pixels from inside tmux, passed through to the terminal it runs in.
#include "terminal/passthrough.h"

#include <algorithm>
#include <optional>

namespace {

constexpr char ESC = '\x1b';
constexpr std::string_view PASSTHROUGH_START = "\x1bPtmux;";
constexpr std::string_view STRING_END = "\x1b\\";
// The device attributes asked of tmux itself, which answers in turn.
constexpr std::string_view ASK_TMUX = "\x1b[c";
// The outer terminal's cursor asked for, then its device attributes, so
// that the wait ends on their answer.
constexpr std::string_view ASK_CURSOR = "\x1b[6n\x1b[c";
// How long an answer may take, tmux's or the outer terminal's, and the
// outer terminal's once it has a part of the picture to draw.
constexpr int ANSWER_MILLISECONDS = 100;
constexpr int PART_MILLISECONDS = 500;
// tmux drops what is passed through while its terminal still has output
// waiting and the pane's redraw is put off till then: a question (or a
// part) unanswered is sent again, after tmux's own answer, this often.
constexpr int ATTEMPTS = 4;
// tmux 3.3 holds back output to a terminal past 8 bytes a cell of its
// screen, and drops a string of more than 1 MiB; the pane is no larger
// than that screen.
constexpr std::size_t HELD_BYTES_PER_CELL = 8;
constexpr std::size_t LONGEST_STRING = 1024 * 1024;
// Room for tmux's own output beside a part.
constexpr std::size_t PART_SHARE = 2;
constexpr int SIXEL_BAND = 6;

// The canvas rows from `first` to `end` in an image whose top, canvas row
// `origin`, is at `place` on the screen; halved until each part fits.
void append_rows(std::vector<std::string>& out, const IndexedPicture& picture, const PixelLayout& layout,
                 const std::string& place, int origin, int first, int end, std::size_t part_bytes,
                 PercentReading percents)
{
    std::string part = tmux_passthrough(place + encode_sixel_rows(picture, layout, origin, first, end, percents));
    if (part.size() <= part_bytes || end - first <= SIXEL_BAND) {
        out.push_back(std::move(part));
        return;
    }
    const int middle = first + std::max(1, (end - first) / 2 / SIXEL_BAND) * SIXEL_BAND;
    append_rows(out, picture, layout, place, origin, first, middle, part_bytes, percents);
    append_rows(out, picture, layout, place, origin, middle, end, part_bytes, percents);
}

// Passes `bytes` and `questions` through, the questions ending with the
// device attributes, until the outer terminal answers (it has taken the
// bytes); the answers, or nothing where it never does.
std::optional<TerminalReport> pass_through(TerminalSession& session, const std::string& bytes,
                                           std::string_view questions, int milliseconds)
{
    const bool cursor = questions == ASK_CURSOR;
    std::string sent = bytes;
    sent += tmux_passthrough(questions);
    for (int attempt = 0; attempt < ATTEMPTS && session.set_up(); ++attempt) {
        if (attempt > 0) session.ask(ASK_TMUX, ANSWER_MILLISECONDS);
        const TerminalReport report = session.ask(sent, milliseconds, cursor);
        if (session.answered()) return report;
    }
    return std::nullopt;
}

// The rows of the picture's canvas in cell lines.
int cell_lines(const PixelLayout& layout)
{
    const int height = layout.offset_y + layout.image_height;
    return (height + layout.cell_height - 1) / layout.cell_height;
}

// The parts of one cell line of the box, whose first cell is at (column,
// row) on the screen.
void append_line(std::vector<std::string>& out, const IndexedPicture& picture, const PixelLayout& layout,
                 int column, int row, int line, std::size_t part_bytes, PercentReading percents)
{
    const int height = layout.offset_y + layout.image_height;
    const int top = line * layout.cell_height;
    append_rows(out, picture, layout, cursor_to(column, row + line), top, top,
                std::min(top + layout.cell_height, height), part_bytes, percents);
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
    return tmux_passthrough("\x1b[6n\x1b[16t" + std::string(TERMINAL_NAME_QUESTIONS) + "\x1b[c");
}

std::optional<PaneOrigin> pane_origin(const TerminalReport& tmux, const TerminalReport& outer)
{
    if (tmux.cursor_row <= 0 || outer.cursor_row <= 0) return std::nullopt;
    const PaneOrigin pane{outer.cursor_column - tmux.cursor_column, outer.cursor_row - tmux.cursor_row};
    if (pane.column < 0 || pane.row < 0) return std::nullopt;
    return pane;
}

TerminalReport ask_through_tmux(TerminalSession& session, int milliseconds)
{
    session.ask(ASK_TMUX, milliseconds);
    return session.ask(outer_terminal_questions(), milliseconds, true);
}

std::size_t passthrough_part_bytes(const TerminalSize& size)
{
    const std::size_t cells = static_cast<std::size_t>(std::max(size.columns, 1) * std::max(size.rows, 1));
    return std::min(cells * HELD_BYTES_PER_CELL / PART_SHARE, LONGEST_STRING / PART_SHARE);
}

std::vector<std::string> passthrough_sixels(const IndexedPicture& picture, const PixelLayout& layout, int column,
                                            int row, std::size_t part_bytes, PercentReading percents)
{
    std::vector<std::string> out;
    for (int line = 0; line < cell_lines(layout); ++line)
        append_line(out, picture, layout, column, row, line, part_bytes, percents);
    return out;
}

bool draw_through_tmux(TerminalSession& session, const IndexedPicture& picture, const TerminalSize& size,
                       PercentReading percents, std::optional<PaneOrigin> pane)
{
    const PixelLayout layout = fit_pixels(size, 1);
    if (!layout.fits) return false;
    if (!pane) {
        session.write_all(std::string(CLEAR_SCREEN) + cursor_to(layout.box.column, layout.box.row));
        session.ask(ASK_TMUX, ANSWER_MILLISECONDS);
        if (!session.set_up()) return true;
        const std::optional<TerminalReport> report = pass_through(session, "", ASK_CURSOR, ANSWER_MILLISECONDS);
        if (!report) return !session.set_up();
        pane = PaneOrigin{report->cursor_column - 1 - layout.box.column, report->cursor_row - 1 - layout.box.row};
        if (report->cursor_row <= 0 || pane->column < 0 || pane->row < 0) return false;
    }
    // Each line encoded as it is sent, so that the terminal starts on the
    // first while the rest are encoded.
    for (int line = 0; line < cell_lines(layout); ++line) {
        std::vector<std::string> parts;
        append_line(parts, picture, layout, pane->column + layout.box.column, pane->row + layout.box.row, line,
                    passthrough_part_bytes(size), percents);
        for (const std::string& part : parts)
            if (!pass_through(session, part, ASK_TMUX, PART_MILLISECONDS)) return true;
    }
    return true;
}
