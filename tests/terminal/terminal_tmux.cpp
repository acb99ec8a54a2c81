// The tmux pane's helpers: finding programs, the fixture, and reading a
// captured pane's cells with their colours.
#include "tests/terminal/terminal_tmux.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace tmux_pane {

namespace {

// One cell of a pane as capture-pane -e shows it.
struct Cell {
    std::string text;
    std::string foreground;  // "R;G;B" of a 24-bit colour, "i" + index of another, "" default
    std::string background;
    bool inverse = false;

    // The colour of a cell that is one colour all over; "" for a mixed one.
    std::string flat_colour() const
    {
        // A space shows only its ground and a full block only its ink, and inverse swaps the two:
        // an inverse space with foreground 203;77;12 is flat in that colour. Other characters,
        // half blocks included, count as mixed.
        if (text == " ") return inverse ? foreground : background;
        if (text == "\u2588") return inverse ? background : foreground;
        return "";
    }
};

// One SGR colour from its parameters at `at` (after the 38 or 48).
std::string sgr_colour(const std::vector<std::string>& parameters, std::size_t& at)
{
    if (at + 1 < parameters.size() && parameters[at + 1] == "5") {
        at += 2;
        return "i" + parameters[at];
    }
    if (at + 4 < parameters.size() && parameters[at + 1] == "2") {
        const std::string colour = parameters[at + 2] + ";" + parameters[at + 3] + ";" + parameters[at + 4];
        // Stops on the last parameter used, as the caller's loop steps on by itself. In
        // 38;2;203;77;12 that is the 12; without the skip, a colour value such as 7 would be read
        // as inverse.
        at += 4;
        return colour;
    }
    return "";
}

void apply_sgr(const std::string& text, Cell& pen)
{
    std::vector<std::string> parameters;
    std::stringstream in(text);
    // An empty parameter means 0, and a sequence with none at all, ESC[m, is a reset too.
    for (std::string p; std::getline(in, p, ';');) parameters.push_back(p.empty() ? "0" : p);
    if (parameters.empty()) parameters.push_back("0");
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const std::string& p = parameters[i];
        // Codes not listed here, such as bold, leave the pen as it is.
        if (p == "0") pen = Cell{};
        else if (p == "7") pen.inverse = true;
        else if (p == "27") pen.inverse = false;
        else if (p == "39") pen.foreground.clear();
        else if (p == "49") pen.background.clear();
        else if (p == "38") pen.foreground = sgr_colour(parameters, i);
        else if (p == "48") pen.background = sgr_colour(parameters, i);
    }
}

std::size_t utf8_length(unsigned char lead)
{
    // Expects the first byte of a character. The full block starts with 0xe2 and so takes 3 bytes.
    return lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
}

// The cells of a capture with escapes, row by row.
std::vector<std::vector<Cell>> parse_cells(const std::string& capture)
{
    std::vector<std::vector<Cell>> rows(1);
    // Kept across line ends, so a colour set on one row holds on the next until it is changed.
    Cell pen;
    for (std::size_t i = 0; i < capture.size();) {
        if (capture[i] == '\n') {
            rows.emplace_back();
            ++i;
        } else if (capture[i] == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
            // The letter ends the sequence. Only m changes the pen; the others are skipped without
            // making a cell, which would shift the columns after them.
            const std::size_t end = capture.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
            if (end == std::string::npos) break;
            if (capture[end] == 'm') apply_sgr(capture.substr(i + 2, end - i - 2), pen);
            i = end + 1;
        } else {
            Cell cell = pen;
            const std::size_t length = utf8_length(static_cast<unsigned char>(capture[i]));
            cell.text = capture.substr(i, length);
            rows.back().push_back(cell);
            i += length;
        }
    }
    return rows;
}

bool coloured(const Cell& cell)
{
    // A foreground alone does not show on a plain space, so it counts only with inverse or a
    // visible character.
    return !cell.background.empty() || (cell.inverse && !cell.foreground.empty()) ||
           (cell.text != " " && !cell.foreground.empty());
}

}  // namespace

PictureSeen look_at(const std::string& capture)
{
    PictureSeen seen;
    // These are the fixture's own values. A VGA DAC turns 201 into 203 (201 / 4 is 50, and 50 * 4
    // + 3 is 203), so finding them means that step was left out.
    seen.raw_colour = capture.find("201;77;13") != std::string::npos ||
                      capture.find("30;140;250") != std::string::npos;
    for (const std::vector<Cell>& row : parse_cells(capture)) {
        int first = -1;
        int last = -1;
        for (int column = 0; column < static_cast<int>(row.size()); ++column) {
            const Cell& cell = row[static_cast<std::size_t>(column)];
            if (!coloured(cell)) continue;
            if (first < 0) first = column;
            last = column;
            seen.left_cells += cell.flat_colour() == LEFT_SHOWN;
            seen.right_cells += cell.flat_colour() == RIGHT_SHOWN;
        }
        // Rows without colour are passed over, including the empty one that a closing newline
        // leaves behind.
        if (first < 0) continue;
        ++seen.rows;
        if (seen.rows == 1) {
            seen.first_column = first;
            seen.last_column = last;
        } else if (first != seen.first_column || last != seen.last_column) {
            // Stays at -2 for good: a real column is never negative, so each later coloured row
            // differs as well.
            seen.first_column = seen.last_column = -2;
        }
    }
    return seen;
}

std::vector<std::vector<CellSeen>> cells_seen(const std::string& capture)
{
    std::vector<std::vector<CellSeen>> out;
    for (const std::vector<Cell>& row : parse_cells(capture)) {
        out.emplace_back();
        for (const Cell& cell : row) out.back().push_back({cell.text, cell.flat_colour(), coloured(cell)});
    }
    return out;
}

std::string write_fixture()
{
    // Session removes the whole folder of this file when it ends, so nothing else may be kept
    // there.
    return write_temp_file("halves.gif", gif_writer::two_halves(LEFT, RIGHT));
}

std::string directory_of(const std::string& path)
{
    // Turns /tmp/x/halves.gif into /tmp/x; a path without a slash comes back whole.
    return path.substr(0, path.rfind('/'));
}

bool eventually(const std::function<bool()>& condition)
{
    // 400 pauses of 50 ms make the 20 s, and the time the condition itself takes comes on top. It
    // is tried before the first pause, so one that already holds costs no wait.
    for (int tries = 0; tries < 400; ++tries) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace tmux_pane
