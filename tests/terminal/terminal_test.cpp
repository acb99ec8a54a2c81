// The terminal display in-process: where the picture goes, what the
// terminal's name and answers let it draw with, and what a drawing looks
// like.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "terminal/backend.h"

namespace {

// ---- The fit ---------------------------------------------------------------

struct CellFitCase {
    // The order is columns, rows, width and height in pixels; zeros for the last two mean the
    // terminal reported no pixel size.
    TerminalSize size;
    // Column and row count from 0, followed by the box's columns and rows.
    CellBox expected;
};

// Pins exact results of fit_cells. For 80x24 with cells taken as 1:2, 24 rows are 48 units high,
// so 4:3 needs 64 units, or 64 columns, and the 16 spare columns leave 8 on the left. An odd spare
// column goes to the right: 200 - 133 = 67 gives column 33.
TEST(TerminalFit, CellsTable)
{
    const CellFitCase cases[] = {
        {{80, 24, 0, 0}, {8, 0, 64, 24}},         // 1:2 cells assumed: height decides
        {{80, 24, 800, 480}, {8, 0, 64, 24}},     // 10x20 cells reported: the same
        {{80, 60, 0, 0}, {0, 15, 80, 30}},        // tall terminal: width decides
        {{80, 24, 800, 240}, {24, 0, 32, 24}},    // square cells
        {{200, 50, 1600, 800}, {33, 0, 133, 50}}, // 8x16 cells
        {{120, 40, 0, 800}, {6, 0, 107, 40}},     // half a pixel report: 1:2 assumed
        // 4:3 not a whole number of cells: the nearest taken, up from a half
        // (31.5 rows, 66.7 columns) and down below one (30.4, 69.3).
        {{84, 60, 0, 0}, {0, 14, 84, 32}},
        {{200, 25, 0, 0}, {66, 0, 67, 25}},
        {{81, 60, 0, 0}, {0, 15, 81, 30}},
        {{200, 26, 0, 0}, {65, 0, 69, 26}},
        {{1, 1, 0, 0}, {0, 0, 1, 1}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}},  // no size reported: nothing to draw in
    };
    // EXPECT rather than ASSERT, so one wrong field does not hide the others; the trace names the
    // terminal size, which the bare numbers would not.
    for (const CellFitCase& c : cases) {
        const CellBox box = fit_cells(c.size);
        SCOPED_TRACE(testing::Message() << c.size.columns << "x" << c.size.rows << " "
                                        << c.size.pixel_width << "x" << c.size.pixel_height);
        EXPECT_EQ(box.column, c.expected.column);
        EXPECT_EQ(box.row, c.expected.row);
        EXPECT_EQ(box.columns, c.expected.columns);
        EXPECT_EQ(box.rows, c.expected.rows);
    }
}

// Over many terminals: inside, centred, filling one side, 4:3 to within
// the rounding of one cell.
TEST(TerminalFit, CellsKeepTheShapeEverywhere)
{
    // Cell height 0 makes both pixel sizes 0 and so covers terminals that report none, next to the
    // three real cell heights.
    for (int cell_height : {0, 16, 20, 36})
        for (int columns = 2; columns <= 300; columns += 7)
            for (int rows = 2; rows <= 120; rows += 5) {
                // Cells deliberately not 1:2, so that the reported shape has to be used: height 20
                // gives 10 + 4 = 14 wide, height 16 gives 8 + 3 = 11. Integer division keeps 0 at
                // 0.
                const int cell_width = cell_height / 2 + cell_height / 5;
                const TerminalSize size{columns, rows, columns * cell_width, rows * cell_height};
                const CellBox box = fit_cells(size);
                SCOPED_TRACE(testing::Message() << columns << "x" << rows << " cell "
                                                << cell_width << "x" << cell_height);
                // A box outside the terminal ends the whole test at once, instead of repeating the
                // failure for thousands of sizes.
                ASSERT_GE(box.column, 0);
                ASSERT_LE(box.column + box.columns, columns);
                ASSERT_LE(box.row + box.rows, rows);
                // The left margin minus the right margin, written without dividing: right is
                // columns - column - box.columns. The two may differ by 1 when the spare cells are
                // odd in number.
                EXPECT_LE(std::abs(2 * box.column + box.columns - columns), 1);
                EXPECT_LE(std::abs(2 * box.row + box.rows - rows), 1);
                EXPECT_TRUE(box.columns == columns || box.rows == rows);
                // With no reported size the expected shape is worked out from the same 1:2 cell
                // that fit_cells assumes.
                const double w = cell_height ? cell_width : 1;
                const double h = cell_height ? cell_height : 2;
                // The exact row count that would make this width 4:3, and below it the exact
                // column count for this height. Only the side that was rounded has to be within
                // half a cell. For 84 columns of 1:2 cells the ideal is 31.5 rows; 32 is off by
                // 0.5 and passes, while the ideal width for 32 rows is 85.3 columns, off by more
                // than 1.
                const double ideal_rows = box.columns * w * 3 / (4 * h);
                const double ideal_columns = box.rows * h * 4 / (3 * w);
                EXPECT_TRUE(std::abs(box.rows - ideal_rows) <= 0.5 ||
                            std::abs(box.columns - ideal_columns) <= 0.5);
            }
}

struct PixelFitCase {
    TerminalSize size;
    // The shown height is cut to a multiple of this many pixel rows; 1 leaves it as it is.
    int granularity;
    CellBox box;
    int image_width;
    int image_height;
    // The offsets are in pixels from the top left corner of the box, not of the window.
    int offset_x;
    int offset_y;
};

// Traces the step from pixels to cells. In the first case 460 pixel rows give 613 across, which
// needs 62 columns of 10 pixels; 80 - 62 = 18 puts the box at column 9, and the 7 pixels left over
// in 620 give an offset of 3. With bands of 6, 456 rows give 608 across, 61 columns and an offset
// of 1.
TEST(TerminalFit, PixelsTable)
{
    const PixelFitCase cases[] = {
        // 10x20 cells, the last row kept free: 800 x 460 pixels to fill.
        {{80, 24, 800, 480}, 1, {9, 0, 62, 23}, 613, 460, 3, 0},
        // Sixel bands of 6 rows: 456 rows shown.
        {{80, 24, 800, 480}, 6, {9, 0, 61, 23}, 608, 456, 1, 0},
        // Tall: the width decides, centred in the rows above the last.
        {{80, 60, 800, 1200}, 1, {0, 14, 80, 30}, 800, 600, 0, 0},
        // A large screen: each frame pixel 5 by 6, a whole number of screen pixels.
        {{160, 61, 1600, 1220}, 1, {0, 0, 160, 60}, 1600, 1200, 0, 0},
    };
    for (const PixelFitCase& c : cases) {
        const PixelLayout layout = fit_pixels(c.size, c.granularity);
        SCOPED_TRACE(testing::Message() << c.size.pixel_width << "x" << c.size.pixel_height
                                        << " granularity " << c.granularity);
        // The remaining fields are compared only for a layout that fits.
        ASSERT_TRUE(layout.fits);
        EXPECT_EQ(layout.box.column, c.box.column);
        EXPECT_EQ(layout.box.row, c.box.row);
        EXPECT_EQ(layout.box.columns, c.box.columns);
        EXPECT_EQ(layout.box.rows, c.box.rows);
        EXPECT_EQ(layout.image_width, c.image_width);
        EXPECT_EQ(layout.image_height, c.image_height);
        EXPECT_EQ(layout.offset_x, c.offset_x);
        EXPECT_EQ(layout.offset_y, c.offset_y);
    }
}

// A layout is refused when either pixel dimension is missing, and when the terminal has a single
// row, since keeping the last row free then leaves no height at all.
TEST(TerminalFit, PixelsNeedAReportedSizeAndARowToSpare)
{
    EXPECT_FALSE(fit_pixels({80, 24, 0, 0}, 1).fits);
    EXPECT_FALSE(fit_pixels({80, 24, 800, 0}, 1).fits);
    EXPECT_FALSE(fit_pixels({80, 1, 800, 20}, 1).fits);
    EXPECT_FALSE(fit_pixels({0, 0, 0, 0}, 6).fits);
}

TEST(TerminalFit, PixelsKeepTheShapeAndStayShownEverywhere)
{
    for (int granularity : {1, 6})
        for (int cell_height : {7, 16, 20, 33})
            for (int columns = 2; columns <= 240; columns += 11)
                for (int rows = 2; rows <= 90; rows += 7) {
                    // Half the height rounded down, so heights 7 and 33 give widths 3 and 16,
                    // which are not exactly 1:2.
                    const int cell_width = cell_height / 2;
                    const TerminalSize size{columns, rows, columns * cell_width, rows * cell_height};
                    const PixelLayout layout = fit_pixels(size, granularity);
                    SCOPED_TRACE(testing::Message() << columns << "x" << rows << " cell "
                                                    << cell_width << "x" << cell_height);
                    // Rows start at 2, so one row is left beside the free one and even the
                    // smallest size here must fit.
                    ASSERT_TRUE(layout.fits);
                    const int canvas_width = layout.box.columns * cell_width;
                    const int canvas_height = layout.box.rows * cell_height;
                    // The part of the box that whole bands can cover: 460 rows in bands of 6 leave
                    // 4 over, so 456 are shown. An image reaching below that would lose its last
                    // rows.
                    const int shown_height = canvas_height - canvas_height % granularity;
                    // Cross-multiplied to stay in integers. Rounding one side to the nearest pixel
                    // moves this by at most 2; 613x460 gives 1839 against 1840.
                    EXPECT_LE(std::abs(layout.image_width * 3 - layout.image_height * 4), 2);
                    EXPECT_LE(layout.box.column + layout.box.columns, columns);
                    EXPECT_LE(layout.box.row + layout.box.rows, rows - 1);
                    EXPECT_LE(layout.offset_x + layout.image_width, canvas_width);
                    EXPECT_LE(layout.offset_y + layout.image_height, shown_height);
                    // As large as the area allows, to within a band and a cell.
                    const int area_height = (rows - 1) * cell_height;
                    // The 4:3 height is bounded by the rows above the free one or by three
                    // quarters of the full width, whichever is smaller.
                    const int largest = std::min(area_height, columns * cell_width * 3 / 4);
                    EXPECT_GE(layout.image_height, largest - granularity - cell_height);
                }
}

// ---- The capabilities --------------------------------------------------------

struct CapabilityCase {
    // Listed without the closing null pointer, which the loop adds before the call.
    std::vector<const char*> environment;
    PixelMode pixel_mode;
    ColourDepth colour_depth;
    SymbolSet symbols;
    // Left out, it means the terminal gave no answer, so the environment alone decides.
    TerminalReport report = {};
};

TEST(TerminalCapabilities, ChosenFromTheEnvironment)
{
    using enum PixelMode;
    using enum ColourDepth;
    using enum SymbolSet;
    // Rows that set two signals against each other fix which one wins: GNU screen and the Linux
    // console override COLORTERM, an answer without sixels overrides the name foot, and kitty
    // graphics are preferred when both protocols are answered. The answers change the pixel mode,
    // not the colours or symbols.
    const CapabilityCase cases[] = {
        {{}, SYMBOLS, DIRECT, BLOCKS},
        {{"TERM=xterm-256color"}, SYMBOLS, DIRECT, BLOCKS},
        {{"TERM=xterm-256color", "COLORTERM=truecolor"}, SYMBOLS, DIRECT, BLOCKS},
        {{"TERM=tmux-256color", "COLORTERM=24bit"}, SYMBOLS, DIRECT, BLOCKS},
        // COLORTERM lost over ssh: still 24-bit, though the database doubts it.
        {{"TERM=tmux-256color"}, SYMBOLS, DIRECT, BLOCKS},
        // GNU screen shows no 24-bit colour, whatever TERM says inside it.
        {{"TERM=screen"}, SYMBOLS, INDEXED_256, BLOCKS},
        {{"TERM=screen.xterm-256color", "COLORTERM=truecolor"}, SYMBOLS, INDEXED_256, BLOCKS},
        {{"TERM=xterm-256color", "STY=1234.pts-0.host"}, SYMBOLS, INDEXED_256, BLOCKS},
        {{"TERM=xterm-256color", "COLORTERM=rxvt-xpm"}, SYMBOLS, INDEXED_256, BLOCKS},
        {{"TERM=linux"}, SYMBOLS, CONSOLE_16, HALF_BLOCKS},
        {{"TERM=linux", "COLORTERM=truecolor"}, SYMBOLS, CONSOLE_16, HALF_BLOCKS},
        {{"TERM=xterm-kitty"}, KITTY, DIRECT, BLOCKS},
        {{"TERM=foot"}, SIXELS, DIRECT, BLOCKS},
        {{"TERM=mlterm"}, SIXELS, DIRECT, BLOCKS},
        {{"TERM=xterm-256color", "TERM_PROGRAM=WezTerm"}, SIXELS, DIRECT, BLOCKS},
        // Where the terminal answered, its answer decides the pixels.
        {{"TERM=xterm"}, SIXELS, DIRECT, BLOCKS, {.answered = true, .sixels = true}},
        {{"TERM=xterm-256color"}, KITTY, DIRECT, BLOCKS, {.answered = true, .kitty = true}},
        {{"TERM=xterm-kitty"}, KITTY, DIRECT, BLOCKS, {.answered = true, .sixels = true, .kitty = true}},
        {{"TERM=foot"}, SYMBOLS, DIRECT, BLOCKS, {.answered = true}},
        {{"TERM=linux"}, SYMBOLS, CONSOLE_16, HALF_BLOCKS, {.answered = true}},
        // A kitty answer without the device attributes is no answer.
        {{"TERM=xterm"}, SYMBOLS, DIRECT, BLOCKS, {.kitty = true}},
    };
    for (const CapabilityCase& c : cases) {
        // The table is const, so the null that ends the list goes onto a copy, which must outlive
        // the call that reads its data.
        std::vector<const char*> environment = c.environment;
        environment.push_back(nullptr);
        SCOPED_TRACE(testing::Message() << (c.environment.empty() ? "(empty)" : c.environment[0])
                                        << (c.environment.size() > 1 ? c.environment[1] : ""));
        const TerminalCapabilities chosen = choose_capabilities(environment.data(), c.report);
        EXPECT_EQ(chosen.pixel_mode, c.pixel_mode);
        EXPECT_EQ(chosen.colour_depth, c.colour_depth);
        EXPECT_EQ(chosen.symbols, c.symbols);
    }
}

// ---- The drawing -------------------------------------------------------------

// Left half one colour (index 0), right half another (index 1).
IndexedPicture two_halves(const std::array<std::uint8_t, 3>& left, const std::array<std::uint8_t, 3>& right)
{
    IndexedPicture picture;
    // The palette is a flat run of red, green and blue bytes, so index 1 starts at byte 3.
    std::memcpy(&picture.colours[0], left.data(), 3);
    std::memcpy(&picture.colours[3], right.data(), 3);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = i % FRAME_WIDTH < FRAME_WIDTH / 2 ? 0 : 1;
    return picture;
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count too.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string draw_for(const IndexedPicture& picture, const TerminalSize& size,
                     std::vector<const char*> environment)
{
    // The list is taken by value, so the added null stays out of the caller's copy. Both calls
    // below read the same environment, and no terminal report is passed, so the names decide.
    environment.push_back(nullptr);
    return draw_picture(picture, size, choose_capabilities(environment.data()), environment.data())
        .value();
}

TEST(TerminalDrawing, SymbolsInTrueColourCentredRowByRow)
{
    const IndexedPicture picture = two_halves({203, 77, 12}, {28, 142, 251});
    const std::string out = draw_for(picture, {80, 24, 0, 0}, {"TERM=tmux-256color"});
    // The reset is 4 characters long, so the clear must follow the first reset directly. If both
    // were missing the check would still fail, as npos is not npos + 4.
    EXPECT_EQ(out.find("\x1b[2J"), out.find("\x1b[0m") + 4) << "cleared in the default colours";
    // Terminal positions count from 1, so box column 8 is written as 9. The escape in front keeps
    // row 1 from also matching rows 11 and 21.
    for (int row = 1; row <= 24; ++row)
        EXPECT_EQ(count(out, "\x1b[" + std::to_string(row) + ";9H"), 1u) << "row " << row;
    EXPECT_NE(out.find("2;203;77;12"), std::string::npos);
    EXPECT_NE(out.find("2;28;142;251"), std::string::npos);
    EXPECT_EQ(out.find("38;5;"), std::string::npos);
    EXPECT_EQ(out.find("48;5;"), std::string::npos);
    EXPECT_EQ(out.find('\n'), std::string::npos) << "rows are placed, not wrapped";
}

TEST(TerminalDrawing, LinuxConsoleGetsItsOwnColoursScreen256)
{
    const IndexedPicture picture = two_halves({203, 77, 12}, {28, 142, 251});
    const std::string console = draw_for(picture, {80, 24, 0, 0}, {"TERM=linux"});
    EXPECT_EQ(console.find(";5;"), std::string::npos);
    EXPECT_EQ(console.find(";2;"), std::string::npos);
    // The console gets the nearest of its basic colours: 33 is its dark yellow, and 22 switches
    // bold off so that it is not brightened.
    EXPECT_NE(console.find("\x1b[22;33m"), std::string::npos);
    const std::string screen = draw_for(picture, {80, 24, 0, 0}, {"TERM=screen", "STY=1234.pts-0.host"});
    EXPECT_NE(screen.find("38;5;"), std::string::npos);
    EXPECT_EQ(screen.find(";2;203;77;12"), std::string::npos);
}

TEST(TerminalDrawing, PixelProtocolsByNameWhereTheSizeIsKnown)
{
    const IndexedPicture picture = two_halves({203, 77, 12}, {28, 142, 251});
    const TerminalSize size{80, 24, 800, 480};
    const std::string kitty_out = draw_for(picture, size, {"TERM=xterm-kitty"});
    // The numbers are those of the first PixelsTable case: column 9 becomes 10, the image is
    // 613x460, and the offset of 3 is passed as X.
    EXPECT_NE(kitty_out.find("\x1b[1;10H\x1b_Ga=T,f=24,s=613,v=460,X=3,Y=0,"), std::string::npos);

    // The box again starts at column 9, hence 10 here. The registers are rounded percentages of
    // 255: 203, 77, 12 become 80, 30, 5, and 28, 142, 251 become 11, 56, 98.
    const std::string sixel_out = draw_for(picture, size, {"TERM=foot"});
    EXPECT_NE(sixel_out.find("\x1b[1;10H\x1bP0;1;0q\"1;1;616;460"), std::string::npos);
    // Sixel colour registers are in percent, one per palette entry.
    EXPECT_NE(sixel_out.find("#0;2;80;30;5#1;2;11;56;98#"), std::string::npos);

    // Without a pixel size the picture falls back to symbols.
    const std::string fallback = draw_for(picture, {80, 24, 0, 0}, {"TERM=xterm-kitty"});
    // The name still selects kitty, but fit_pixels cannot place a picture without a pixel size, so
    // no graphics command may appear.
    EXPECT_EQ(fallback.find("\x1b_G"), std::string::npos);
    EXPECT_NE(fallback.find("2;203;77;12"), std::string::npos);
}

}  // namespace
