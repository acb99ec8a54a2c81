// The terminal display in-process: where the picture goes, what the
// environment lets it draw with, what a drawing looks like, and the
// terminal given back on every way out (over a pseudo-terminal).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "display/display.h"
#include "display/terminal_backend.h"

namespace {

// ---- The fit ---------------------------------------------------------------

struct CellFitCase {
    // Columns, rows, then the width and height in pixels; a zero in either pixel field stands for
    // a terminal that reports no pixel size.
    TerminalSize size;
    // Column and row count from zero and are the margins left of and above the picture; columns
    // and rows are its extent in cells.
    CellBox expected;
};

// The side that is not filled is rounded to the nearest cell and the spare cells are halved
// downwards. For 200x50 with 8x16 cells the height is 800 pixels, so the width is 1066.7 pixels or
// 133.3 cells, giving 133, and (200 - 133) / 2 gives the margin of 33.
TEST(TerminalFit, CellsTable)
{
    const CellFitCase cases[] = {
        {{80, 24, 0, 0}, {8, 0, 64, 24}},         // 1:2 cells assumed: height decides
        {{80, 24, 800, 480}, {8, 0, 64, 24}},     // 10x20 cells reported: the same
        {{80, 60, 0, 0}, {0, 15, 80, 30}},        // tall terminal: width decides
        {{80, 24, 800, 240}, {24, 0, 32, 24}},    // square cells
        {{200, 50, 1600, 800}, {33, 0, 133, 50}}, // 8x16 cells
        {{120, 40, 0, 800}, {6, 0, 107, 40}},     // half a pixel report: 1:2 assumed
        {{1, 1, 0, 0}, {0, 0, 1, 1}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}},  // no size reported: nothing to draw in
    };
    for (const CellFitCase& c : cases) {
        const CellBox box = fit_cells(c.size);
        // The assertions below are shared by the whole table, so the trace is what tells a failing
        // row from the others.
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
    for (int cell_height : {0, 16, 20, 36})
        for (int columns = 2; columns <= 300; columns += 7)
            for (int rows = 2; rows <= 120; rows += 5) {
                // Chosen so that the cells are not simply 1:2: heights 16, 20 and 36 give widths
                // 11, 14 and 25. Height 0 gives width 0, which makes both pixel fields zero and
                // exercises the assumed cell shape.
                const int cell_width = cell_height / 2 + cell_height / 5;
                const TerminalSize size{columns, rows, columns * cell_width, rows * cell_height};
                const CellBox box = fit_cells(size);
                SCOPED_TRACE(testing::Message() << columns << "x" << rows << " cell "
                                                << cell_width << "x" << cell_height);
                ASSERT_GE(box.column, 0);
                ASSERT_LE(box.column + box.columns, columns);
                ASSERT_LE(box.row + box.rows, rows);
                // The expression is the left margin minus the right one. A box of 107 columns at
                // column 6 of 120 gives 12 + 107 - 120 = -1, the odd spare column having gone to
                // the right.
                EXPECT_LE(std::abs(2 * box.column + box.columns - columns), 1);
                EXPECT_LE(std::abs(2 * box.row + box.rows - rows), 1);
                EXPECT_TRUE(box.columns == columns || box.rows == rows);
                // With no pixel report the cell counts as 1 by 2 units, the same assumption the
                // fit has to make; using the zeros would divide by zero below.
                const double w = cell_height ? cell_width : 1;
                const double h = cell_height ? cell_height : 2;
                const double ideal_rows = box.columns * w * 3 / (4 * h);
                const double ideal_columns = box.rows * h * 4 / (3 * w);
                // One side is filled and the other derived from it by rounding, so it is enough
                // that one of the two is within half a cell of its ideal. With 133 columns by 50
                // rows of 8x16 cells, the ideal width is 133.33 columns, and the difference of
                // 0.33 passes.
                EXPECT_TRUE(std::abs(box.rows - ideal_rows) <= 0.5 ||
                            std::abs(box.columns - ideal_columns) <= 0.5);
            }
}

struct PixelFitCase {
    TerminalSize size;
    // The height of the picture area is cut down to a multiple of this many pixels; 1 cuts
    // nothing.
    int granularity;
    // The cells the canvas covers, which can be slightly larger than the image because it is made
    // of whole cells.
    CellBox box;
    int image_width;
    int image_height;
    // Pixels between the left edge of the box and the image, which take up what whole cells leave
    // over. A 613 pixel image needs 62 columns of 10 pixels, 620 in all, so the spare 7 give an
    // offset of 3.
    int offset_x;
    int offset_y;
};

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
        // The other fields are compared only once a layout is known to exist.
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

// Each way to have no layout: no pixel size at all, one of the two dimensions missing, a single
// row that is gone once the last is kept free, and a terminal reporting nothing.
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
                    // Integer division makes the odd heights uneven, 7 giving 3 and 33 giving 16,
                    // so the shape is also tested on cells that are not exactly 1:2.
                    const int cell_width = cell_height / 2;
                    const TerminalSize size{columns, rows, columns * cell_width, rows * cell_height};
                    const PixelLayout layout = fit_pixels(size, granularity);
                    SCOPED_TRACE(testing::Message() << columns << "x" << rows << " cell "
                                                    << cell_width << "x" << cell_height);
                    ASSERT_TRUE(layout.fits);
                    const int canvas_width = layout.box.columns * cell_width;
                    const int canvas_height = layout.box.rows * cell_height;
                    // Pixels below the last whole band are not shown, so the image has to end
                    // above them. A canvas of 460 rows at granularity 6 has a remainder of 4 and
                    // shows 456.
                    const int shown_height = canvas_height - canvas_height % granularity;
                    // This is the 4:3 ratio without a division. Half a pixel of rounding moves it
                    // by 1.5 if the width was rounded and by 2 if the height was, hence the limit;
                    // 613 by 460 gives 1839 - 1840.
                    EXPECT_LE(std::abs(layout.image_width * 3 - layout.image_height * 4), 2);
                    EXPECT_LE(layout.box.column + layout.box.columns, columns);
                    // One row less than the terminal has, since the last row must stay free of the
                    // picture.
                    EXPECT_LE(layout.box.row + layout.box.rows, rows - 1);
                    EXPECT_LE(layout.offset_x + layout.image_width, canvas_width);
                    EXPECT_LE(layout.offset_y + layout.image_height, shown_height);
                    // As large as the area allows, to within a band and a cell.
                    const int area_height = (rows - 1) * cell_height;
                    // The height a 4:3 picture could reach, limited by the free rows or by the
                    // width. For 80x24 with 10x20 cells it is the smaller of 460 and 600; at
                    // granularity 6 the check below then asks for at least 434.
                    const int largest = std::min(area_height, columns * cell_width * 3 / 4);
                    EXPECT_GE(layout.image_height, largest - granularity - cell_height);
                }
}

// ---- The capabilities --------------------------------------------------------

struct CapabilityCase {
    // Entries in NAME=value form without the closing null, which the test adds to its own copy.
    std::vector<const char*> environment;
    PixelMode pixel_mode;
    ColourDepth colour_depth;
    SymbolSet symbols;
};

TEST(TerminalCapabilities, ChosenFromTheEnvironment)
{
    using enum PixelMode;
    using enum ColourDepth;
    using enum SymbolSet;
    const CapabilityCase cases[] = {
        {{}, SYMBOLS, DIRECT, BLOCKS},
        {{"TERM=xterm-256color"}, SYMBOLS, DIRECT, BLOCKS},
        {{"TERM=xterm-256color", "COLORTERM=truecolor"}, SYMBOLS, DIRECT, BLOCKS},
        {{"TERM=tmux-256color", "COLORTERM=24bit"}, SYMBOLS, DIRECT, BLOCKS},
        // COLORTERM lost over ssh: still 24-bit, though the database doubts it.
        {{"TERM=tmux-256color"}, SYMBOLS, DIRECT, BLOCKS},
        {{"TERM=screen"}, SYMBOLS, DIRECT, BLOCKS},
        {{"TERM=xterm-256color", "COLORTERM=rxvt-xpm"}, SYMBOLS, INDEXED_256, BLOCKS},
        {{"TERM=linux"}, SYMBOLS, INDEXED_256, HALF_BLOCKS},
        {{"TERM=linux", "COLORTERM=truecolor"}, SYMBOLS, INDEXED_256, HALF_BLOCKS},
        {{"TERM=xterm-kitty"}, KITTY, DIRECT, BLOCKS},
        {{"TERM=foot"}, SIXELS, DIRECT, BLOCKS},
        {{"TERM=mlterm"}, SIXELS, DIRECT, BLOCKS},
        {{"TERM=xterm-256color", "TERM_PROGRAM=WezTerm"}, SIXELS, DIRECT, BLOCKS},
    };
    for (const CapabilityCase& c : cases) {
        std::vector<const char*> environment = c.environment;
        // The list is passed as a bare pointer with no count, in the form of environ, so a null
        // has to mark its end.
        environment.push_back(nullptr);
        // The label reads the case's own list, not the copy with the null, and tests the size
        // first because the first case has no entry to show.
        SCOPED_TRACE(testing::Message() << (c.environment.empty() ? "(empty)" : c.environment[0])
                                        << (c.environment.size() > 1 ? c.environment[1] : ""));
        const TerminalCapabilities chosen = choose_capabilities(environment.data());
        EXPECT_EQ(chosen.pixel_mode, c.pixel_mode);
        EXPECT_EQ(chosen.colour_depth, c.colour_depth);
        EXPECT_EQ(chosen.symbols, c.symbols);
    }
}

// ---- The drawing -------------------------------------------------------------

// Left half one colour, right half another.
RgbFrame two_halves(const std::array<std::uint8_t, 3>& left, const std::array<std::uint8_t, 3>& right)
{
    RgbFrame frame{};
    // Pixels lie row after row with three bytes each, so pixel (x, y) starts at three times y *
    // FRAME_WIDTH + x.
    for (int y = 0; y < FRAME_HEIGHT; ++y)
        for (int x = 0; x < FRAME_WIDTH; ++x)
            std::memcpy(&frame[static_cast<std::size_t>((y * FRAME_WIDTH + x) * 3)],
                        (x < FRAME_WIDTH / 2 ? left : right).data(), 3);
    return frame;
}

// Counts occurrences by searching again one character after each match, so overlapping ones count
// separately: "aa" is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(TerminalDrawing, SymbolsInTrueColourCentredRowByRow)
{
    const RgbFrame frame = two_halves({203, 77, 12}, {28, 142, 251});
    const char* environment[] = {"TERM=tmux-256color", nullptr};
    const std::string out = draw_picture(frame, {80, 24, 0, 0}, environment);
    // The reset is four bytes long, so the clear must follow it directly. In the other order the
    // margins could be filled with a background colour left by earlier output. If neither sequence
    // is present the two sides still differ and the test fails.
    EXPECT_EQ(out.find("\x1b[2J"), out.find("\x1b[0m") + 4) << "cleared in the default colours";
    // Cursor positions count from one, so the margin of 8 columns becomes column 9. Exactly one
    // placement per row means that no row is skipped or drawn twice.
    for (int row = 1; row <= 24; ++row)
        EXPECT_EQ(count(out, "\x1b[" + std::to_string(row) + ";9H"), 1u) << "row " << row;
    // Searched without the leading 38 or 48, because a flat area can be drawn with the foreground
    // or the background colour.
    EXPECT_NE(out.find("2;203;77;12"), std::string::npos);
    EXPECT_NE(out.find("2;28;142;251"), std::string::npos);
    EXPECT_EQ(out.find("38;5;"), std::string::npos);
    EXPECT_EQ(out.find("48;5;"), std::string::npos);
    EXPECT_EQ(out.find('\n'), std::string::npos) << "rows are placed, not wrapped";
}

TEST(TerminalDrawing, LinuxConsoleGets256Colours)
{
    const RgbFrame frame = two_halves({203, 77, 12}, {28, 142, 251});
    const char* environment[] = {"TERM=linux", nullptr};
    const std::string out = draw_picture(frame, {80, 24, 0, 0}, environment);
    // The marker of an indexed colour, whichever index is picked; the next check makes sure the
    // direct form of the same colour is absent.
    EXPECT_NE(out.find(";5;"), std::string::npos);
    EXPECT_EQ(out.find(";2;203;77;12"), std::string::npos);
}

TEST(TerminalDrawing, PixelProtocolsCarryTheWholeCanvas)
{
    const RgbFrame frame = two_halves({203, 77, 12}, {28, 142, 251});
    const TerminalSize size{80, 24, 800, 480};
    const char* kitty[] = {"TERM=xterm-kitty", nullptr};
    const std::string kitty_out = draw_picture(frame, size, kitty);
    // The cursor position and the start of the graphics command are searched as one string, so
    // nothing may come between them. Column 10 is the box's column 9 counted from one.
    EXPECT_NE(kitty_out.find("\x1b[1;10H\x1b_G"), std::string::npos);
    // The size sent is that of the canvas, not of the 613 pixel image: 62 columns of 10 pixels and
    // 23 rows of 20, followed by the same box in cells.
    EXPECT_NE(kitty_out.find("s=620,v=460,c=62,r=23"), std::string::npos);

    const char* sixel[] = {"TERM=foot", nullptr};
    const std::string sixel_out = draw_picture(frame, size, sixel);
    EXPECT_NE(sixel_out.find("\x1b[1;10H\x1bP"), std::string::npos);
    // The canvas is 61 columns of 10 pixels, and its height is the 456 rows that make whole bands,
    // not the 460 of the box.
    EXPECT_NE(sixel_out.find("\"1;1;610;456"), std::string::npos);
    // Sixel colour registers are in percent: the flat colours are exact.
    EXPECT_NE(sixel_out.find(";2;79;30;4#"), std::string::npos);
    // The percentages are cut, not rounded: 28 * 100 / 255 is 10.98 and becomes 10. The closing #
    // keeps the last number from matching the start of a longer one.
    EXPECT_NE(sixel_out.find(";2;10;55;98#"), std::string::npos);

    // Without a pixel size the picture falls back to symbols.
    const std::string fallback = draw_picture(frame, {80, 24, 0, 0}, kitty);
    EXPECT_EQ(fallback.find("\x1b_G"), std::string::npos);
    EXPECT_NE(fallback.find("2;203;77;12"), std::string::npos);
}

// ---- The restore, over a pseudo-terminal -----------------------------------

struct PseudoTerminal {
    // The test's end: what is written here arrives as typed keys, and what the program draws is
    // read from here.
    int master = -1;
    // The program's end. The test keeps it open as well, so that the settings can still be read
    // after a child has ended.
    int slave = -1;
    PseudoTerminal()
    {
        // The kernel's structure takes rows before columns, the reverse of TerminalSize, and the
        // two zeros mean no pixel size.
        winsize size{24, 80, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    }
    ~PseudoTerminal()
    {
        close(master);
        close(slave);
    }
    termios settings() const
    {
        termios now{};
        tcgetattr(slave, &now);
        return now;
    }
    // What the program wrote, waiting up to a while for `until` to appear.
    std::string read_until(const std::string& until)
    {
        // Gives up after 200 tries of at most 25 ms, about five seconds of silence. Text that
        // arrived in an earlier call counts too, so a wait for something already seen returns at
        // once.
        for (int tries = 0; tries < 200 && output.find(until) == std::string::npos; ++tries) {
            pollfd entry{master, POLLIN, 0};
            if (poll(&entry, 1, 25) <= 0) continue;
            char bytes[4096];
            const ssize_t n = read(master, bytes, sizeof bytes);
            if (n > 0) output.append(bytes, static_cast<std::size_t>(n));
        }
        // All output since the pseudo-terminal was opened, not just the new part, which is why the
        // expected strings in the tests start from ENTER.
        return output;
    }
    std::string output;
};

// Compares the flag words and the control characters one by one, since a comparison of the whole
// structure would also take in any padding.
bool same_settings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

const std::string ENTER(TERMINAL_ENTER_SEQUENCE);
const std::string RESTORE(TERMINAL_RESTORE_SEQUENCE);

TEST(TerminalRestore, DisplaySettingsAreRawWithSignalKeys)
{
    PseudoTerminal pty;
    const termios raw = display_settings(pty.settings());
    // Without these a key would be echoed into the picture, and would not be delivered until Enter
    // was pressed.
    EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | IEXTEN));
    EXPECT_TRUE(raw.c_lflag & ISIG) << "Ctrl-C, Ctrl-\\ and Ctrl-Z still raise their signals";
    EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
    // Together with a VTIME of zero, a read blocks until at least one byte is there and has no
    // time limit.
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
}

TEST(TerminalRestore, EnterThenLeaveGivesTheSettingsBack)
{
    PseudoTerminal pty;
    const termios before = pty.settings();
    {
        // The session gets a duplicate, so pty.slave stays the test's own for reading the settings
        // during and after it.
        TerminalSession session(dup(pty.slave));
        ASSERT_TRUE(session.enter());
        EXPECT_TRUE(same_settings(pty.settings(), display_settings(before)));
        EXPECT_EQ(pty.read_until(ENTER), ENTER);
        session.write_all("picture");
        // An arrow: three bytes, one keystroke, the last two a moment late
        // as over a slow link.
        std::thread typist([&] {
            EXPECT_EQ(write(pty.master, "\x1b", 1), 1);
            // The pause splits the key sequence, so a wait that stopped at the escape byte would
            // miss the two bytes that follow.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(write(pty.master, "[A", 2), 2);
        });
        int redraws = 0;
        session.wait_for_key([&] { ++redraws; });
        // The callback is for redrawing after a resize or a continue; a plain key must not trigger
        // it.
        EXPECT_EQ(redraws, 0);
        session.leave();
        // The thread must be joined before its object is destroyed, or the program terminates.
        typist.join();
    }
    EXPECT_TRUE(same_settings(pty.settings(), before));
    // Both leave() and the end of the scope have passed by now, and the exact comparison leaves no
    // room for a second restore in the text read.
    EXPECT_EQ(pty.read_until(RESTORE), ENTER + "picture" + RESTORE);
    pollfd entry{pty.slave, POLLIN, 0};
    EXPECT_EQ(poll(&entry, 1, 0), 0) << "no byte of the key is left for the shell";
}

TEST(TerminalRestore, NotATerminal)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    TerminalSession session(fds[0]);
    // A pipe has no terminal settings to read or change, so setting up must be refused.
    EXPECT_FALSE(session.enter());
}

// A child process holding the session on the pseudo-terminal; `then` runs
// once the terminal is set up.
template <typename Then>
pid_t run_session_child(PseudoTerminal& pty, Then then)
{
    const pid_t pid = fork();
    // The parent goes back to its test with the child's id; the rest of the function runs in the
    // child.
    if (pid != 0) return pid;
    setpgid(0, 0);  // a process group of its own, so that a stop is not discarded
    const rlimit no_core{0, 0};
    // SIGQUIT dumps core by default, and one of the tests ends the child that way.
    setrlimit(RLIMIT_CORE, &no_core);
    {
        TerminalSession session(dup(pty.slave));
        // A status of its own tells a failed setup from the endings the tests expect. _exit also
        // keeps the child from running the exit handlers it inherited from the test program.
        if (!session.enter()) _exit(100);
        then(session);
    }
    // _exit runs no destructors, so the session has to end with the block above for its restore to
    // be written.
    _exit(0);
}

TEST(TerminalRestore, EndingSignalsRestoreThenEndByTheSameSignal)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        PseudoTerminal pty;
        const termios before = pty.settings();
        const pid_t pid = run_session_child(pty, [signal](TerminalSession& session) {
            session.write_all("picture");
            raise(signal);
        });
        const std::string out = pty.read_until(RESTORE);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The child must really die of the signal: an ordinary exit with a status such as 130
        // would not satisfy this.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(out, ENTER + "picture" + RESTORE);
        EXPECT_TRUE(same_settings(pty.settings(), before));
    }
}

TEST(TerminalRestore, ExitRestores)
{
    PseudoTerminal pty;
    const termios before = pty.settings();
    // std::exit does not unwind the stack, so the session's destructor never runs here and the
    // restore has to come from work done at exit.
    const pid_t pid = run_session_child(pty, [](TerminalSession&) { std::exit(1); });
    const std::string out = pty.read_until(RESTORE);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(out, ENTER + RESTORE);
    EXPECT_TRUE(same_settings(pty.settings(), before));
}

TEST(TerminalRestore, StopRestoresAndContinueSetsUpAndRedraws)
{
    PseudoTerminal pty;
    const termios before = pty.settings();
    const pid_t pid = run_session_child(pty, [](TerminalSession& session) {
        // The child stops inside this call and goes on from it after SIGCONT, so the redraw is
        // already due when the wait begins.
        raise(SIGTSTP);
        session.wait_for_key([&] { session.write_all("redrawn"); });
    });
    int status = 0;
    // WUNTRACED makes the call return for a stopped child too. The child is not reaped by that,
    // and a second waitpid collects its end.
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(pty.read_until(RESTORE), ENTER + RESTORE);
    EXPECT_TRUE(same_settings(pty.settings(), before));

    kill(pid, SIGCONT);
    EXPECT_EQ(pty.read_until("redrawn"), ENTER + RESTORE + ENTER + "redrawn");
    // Checked while the child is still waiting for a key, the stretch in which the display
    // settings must be in force again.
    EXPECT_TRUE(same_settings(pty.settings(), display_settings(before)));
    ASSERT_EQ(write(pty.master, "x", 1), 1);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // RESTORE alone is already in the output from the stop and would end the wait too early, so
    // the longer string is what marks the second restore.
    EXPECT_EQ(pty.read_until(ENTER + "redrawn" + RESTORE), ENTER + RESTORE + ENTER + "redrawn" + RESTORE);
    EXPECT_TRUE(same_settings(pty.settings(), before));
}

TEST(TerminalRestore, ResizeRedraws)
{
    PseudoTerminal pty;
    const pid_t pid = run_session_child(pty, [](TerminalSession& session) {
        // Raised before the wait starts, so the test also requires that a resize arriving early is
        // remembered and not lost.
        raise(SIGWINCH);
        session.wait_for_key([&] {
            const TerminalSize size = session.size();
            session.write_all("redrawn at " + std::to_string(size.columns) + "x" +
                              std::to_string(size.rows));
        });
    });
    // Searched for instead of compared as a whole, because the setup sequence comes before it. The
    // size is the one given to openpty.
    EXPECT_NE(pty.read_until("redrawn at 80x24").find("redrawn at 80x24"), std::string::npos);
    ASSERT_EQ(write(pty.master, "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
