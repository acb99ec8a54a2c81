// The picture on the Linux console: each cell's half blocks and colours
// out of the console's 16, the drawing in the console's own SGR only, and
// the example picture recognisable in it (its black no more than the
// picture's).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "screen/screen.h"
#include "terminal/backend.h"
#include "tests/support/run_gif.h"

namespace {

// The colours wanted in the two halves of one cell, and the symbol, foreground and background that
// should stand for them.
struct CellCase {
    const char* what;
    ConsoleRgb top;
    ConsoleRgb bottom;
    ConsoleCell cell;
};

TEST(ConsoleCells, TheNearestOfTheSymbolsAndColoursTheConsoleHas)
{
    using enum ConsoleSymbol;
    // Backgrounds go only up to 7, so a single bright half is drawn as the foreground, which
    // decides between UPPER_HALF and LOWER_HALF. Mid grey is a near thing: 128 is 42 from the 170
    // of colour 7 and 43 from the 85 of colour 8. In the last case a background of 4 misses the
    // lower half by 85 in each channel, and LOWER_HALF over 7 would miss the upper half by just as
    // much, so the case also settles which of two equals is taken.
    const CellCase cases[] = {
        {"black", {0, 0, 0}, {0, 0, 0}, {FULL_BLOCK, 0, 0}},
        {"white, which only the text can be", {255, 255, 255}, {250, 250, 250}, {FULL_BLOCK, 15, 0}},
        {"dark blue goes blue, not black", {8, 32, 125}, {2, 15, 108}, {FULL_BLOCK, 4, 0}},
        {"mid grey", {128, 128, 128}, {128, 128, 128}, {FULL_BLOCK, 7, 0}},
        {"bright over black", {255, 255, 255}, {0, 0, 0}, {UPPER_HALF, 15, 0}},
        {"black over bright", {0, 0, 0}, {255, 85, 85}, {LOWER_HALF, 9, 0}},
        {"dark over dark", {170, 0, 0}, {0, 170, 0}, {UPPER_HALF, 1, 2}},
        {"bright over dark", {85, 255, 85}, {0, 0, 170}, {UPPER_HALF, 10, 4}},
        {"dark over bright", {170, 85, 0}, {85, 85, 255}, {LOWER_HALF, 12, 3}},
        // Two bright halves: one of them as the nearest background.
        {"bright over bright", {255, 255, 85}, {85, 85, 255}, {UPPER_HALF, 11, 4}},
    };
    for (const CellCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ConsoleCell cell = console_cell(c.top, c.bottom);
        EXPECT_EQ(cell.symbol, c.cell.symbol);
        EXPECT_EQ(cell.foreground, c.cell.foreground);
        // A full block hides its background, so any value would look the same there.
        if (cell.symbol != FULL_BLOCK) {
            EXPECT_EQ(cell.background, c.cell.background);
        }
    }
}

// A console drawing read back as the console shows it: the colour index
// of each half-cell of the screen (-1 where nothing was drawn). Anything
// but the console's own SGR, cursor moves and the three symbols fails.
struct ConsoleScreen {
    int columns = 0;
    int rows = 0;
    std::vector<int> halves;  // 2 * rows by columns, top half first

    // Text row r covers the half-rows 2r and 2r + 1. The index is not checked, so callers have to
    // stay inside the screen: column -1 would read the end of the row before.
    int at(int column, int half_row) const { return halves[static_cast<std::size_t>(half_row * columns + column)]; }
};

// Applies one SGR sequence to the state the caller keeps between sequences. The dark colour and
// bold are held apart because bold is what makes a foreground bright: 90 and then 34 gives 4 + 8 =
// 12, until a 22 or 0 takes bold away. Codes for 256 colours or bright backgrounds fail the test.
void apply_sgr(const std::string& parameters, int& foreground, int& background, bool& bold, int& dark_foreground)
{
    for (std::size_t start = 0; start <= parameters.size();) {
        // For the last parameter find returns npos, which min turns into the end of the string.
        const std::size_t end = std::min(parameters.find(';', start), parameters.size());
        const int value = std::stoi(parameters.substr(start, end - start));
        if (value == 0) {
            bold = false;
            dark_foreground = 7;
            background = 0;
        } else if (value == 22) {
            bold = false;
        } else if (value >= 30 && value <= 37) {
            dark_foreground = value - 30;
        } else if (value >= 90 && value <= 97) {
            dark_foreground = value - 90;
            bold = true;
        } else if (value >= 40 && value <= 47) {
            background = value - 40;
        } else {
            ADD_FAILURE() << "SGR " << value << " is not the console's";
        }
        start = end + 1;
    }
    // Worked out after the whole sequence, so "34;22" and "22;34" give the same colour.
    foreground = dark_foreground + (bold ? 8 : 0);
}

// Plays the drawing on an empty screen. Escape sequences change the colours or the cursor, and
// each symbol colours the two halves of one cell and moves one column on. There is no wrapping at
// the right edge.
ConsoleScreen read_console(const std::string& drawing, int columns, int rows)
{
    // -1 is no colour, so cells never drawn stay apart from those drawn black, which are 0.
    ConsoleScreen screen{columns, rows, std::vector<int>(static_cast<std::size_t>(columns * rows * 2), -1)};
    int foreground = 7, background = 0, dark_foreground = 7, column = 0, row = 0;
    bool bold = false;
    for (std::size_t at = 0; at < drawing.size();) {
        if (drawing.compare(at, 2, "\x1b[") == 0) {
            // Only these three final bytes are known. J needs no action, as the screen starts
            // empty.
            const std::size_t end = drawing.find_first_of("mHJ", at);
            const std::string parameters = drawing.substr(at + 2, end - at - 2);
            if (drawing[end] == 'm') apply_sgr(parameters, foreground, background, bold, dark_foreground);
            if (drawing[end] == 'H') {
                // The sequence counts from 1 and the screen from 0: "5;9" is row 4, column 8. stoi
                // stops at the semicolon.
                row = std::stoi(parameters) - 1;
                column = std::stoi(parameters.substr(parameters.find(';') + 1)) - 1;
            }
            at = end + 1;
            continue;
        }
        // Each of the three block symbols takes three bytes in UTF-8, so a space or any other
        // one-byte character fails below.
        const std::string symbol = drawing.substr(at, 3);
        const int top = symbol == "\u2580" || symbol == "\u2588" ? foreground : background;
        const int bottom = symbol == "\u2584" || symbol == "\u2588" ? foreground : background;
        if (symbol != "\u2580" && symbol != "\u2584" && symbol != "\u2588") {
            ADD_FAILURE() << "not a console symbol at byte " << at;
            return screen;
        }
        // Symbols beyond the screen are dropped without a failure; the check keeps the writes
        // inside the vector.
        if (column < columns && row < rows) {
            screen.halves[static_cast<std::size_t>(2 * row * columns + column)] = top;
            screen.halves[static_cast<std::size_t>((2 * row + 1) * columns + column)] = bottom;
        }
        ++column;
        at += 3;
    }
    return screen;
}

IndexedPicture two_halves(const std::array<std::uint8_t, 3>& left, const std::array<std::uint8_t, 3>& right)
{
    IndexedPicture picture;
    std::copy(left.begin(), left.end(), picture.colours.begin());
    std::copy(right.begin(), right.end(), picture.colours.begin() + 3);
    // The remainder is the pixel's column, so each row is colour 0 on the left half and colour 1
    // on the right.
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = i % FRAME_WIDTH < FRAME_WIDTH / 2 ? 0 : 1;
    return picture;
}

TEST(ConsoleDrawing, HalfBlocksInTheConsolesColoursCentred)
{
    const char* environment[] = {"TERM=linux", nullptr};
    // Brown and bright blue are the nearest of the console's colours.
    const IndexedPicture picture = two_halves({203, 77, 12}, {28, 142, 251});
    const std::optional<std::string> drawing =
        draw_picture(picture, {80, 25, 0, 0}, choose_capabilities(environment), environment);
    ASSERT_TRUE(drawing);
    EXPECT_TRUE(drawing->starts_with(CLEAR_SCREEN));
    EXPECT_TRUE(drawing->ends_with("\x1b[0m"));
    const ConsoleScreen screen = read_console(*drawing, 80, 25);
    const CellBox box = fit_cells({80, 25, 0, 0});
    // The checks below look one column to the left of the box, which has to exist.
    ASSERT_GT(box.column, 0);
    // All 50 half-rows of the 25 rows are checked, so the picture has to fill the full height,
    // with nothing drawn on either side.
    for (int half = 0; half < 50; ++half) {
        SCOPED_TRACE("half-row " + std::to_string(half));
        EXPECT_EQ(screen.at(box.column - 1, half), -1);
        EXPECT_EQ(screen.at(box.column, half), 3);
        // The cell at box.columns / 2 is passed over: with an odd number of columns the border
        // between the halves runs through it.
        EXPECT_EQ(screen.at(box.column + box.columns / 2 - 1, half), 3);
        EXPECT_EQ(screen.at(box.column + box.columns / 2 + 1, half), 12);
        EXPECT_EQ(screen.at(box.column + box.columns - 1, half), 12);
        EXPECT_EQ(screen.at(box.column + box.columns, half), -1);
    }
}

// The example's black (its Mandelbrot set) covers as much of the console's
// picture as of the frame, within two points, and its blue background stays
// blue: the drawing in 8 colours of old showed 91.8% black.
TEST(ConsoleDrawing, TheExamplesBlackShareIsThePictures)
{
    std::ifstream in(TGVIEW_EXAMPLE_PICTURE, std::ios::binary);
    const gif_writer::Bytes file{std::istreambuf_iterator<char>(in), {}};
    const GifRun run = run_read_gif(file);
    ASSERT_TRUE(run.shown) << run.output;
    IndexedPicture picture;
    picture.pixels = run.frame.pixels;
    for (std::size_t i = 0; i < PALETTE_SIZE; ++i) {
        // The palette's 8 bits are cut to the 6 the DAC takes, so the picture has the colours as
        // shown: a channel of 3 becomes 0 and can count as black below.
        const Rgb shown = dac_colour(run.palette.red[i] >> 2, run.palette.green[i] >> 2, run.palette.blue[i] >> 2);
        picture.colours[i * 3] = shown.red;
        picture.colours[i * 3 + 1] = shown.green;
        picture.colours[i * 3 + 2] = shown.blue;
    }
    long black_pixels = 0;
    for (const std::uint8_t index : picture.pixels)
        black_pixels += picture.colours[index * 3u] + picture.colours[index * 3u + 1] + picture.colours[index * 3u + 2] == 0;
    const double picture_share = 100.0 * static_cast<double>(black_pixels) / FRAME_SIZE;

    for (const TerminalSize size : {TerminalSize{80, 25, 0, 0}, TerminalSize{160, 50, 0, 0}, TerminalSize{240, 67, 0, 0}}) {
        const ConsoleScreen screen = read_console(draw_console_picture(picture, size), size.columns, size.rows);
        long drawn = 0, black = 0, blue = 0;
        for (const int colour : screen.halves) {
            // Only half-cells that were drawn count, so the empty margins do not lower the share
            // of black.
            drawn += colour >= 0;
            black += colour == 0;
            blue += colour == 4 || colour == 12;
        }
        ASSERT_GT(drawn, 0);
        const double share = 100.0 * static_cast<double>(black) / static_cast<double>(drawn);
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows) + ": " + std::to_string(share) +
                     "% black, the picture " + std::to_string(picture_share) + "%");
        // Kept in the test's report under one name per width, so the share can be read even when
        // the test passes.
        RecordProperty("black_share_" + std::to_string(size.columns), std::to_string(share));
        EXPECT_NEAR(share, picture_share, 2.0);
        EXPECT_GT(blue, drawn / 2) << "the background is blue";
    }
}

}  // namespace
