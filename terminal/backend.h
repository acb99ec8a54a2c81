// The display in the terminal: the pieces behind open_terminal_display().
//
// The layout (where the picture goes), the capabilities (what the terminal
// can draw, by its answers or by its name in libchafa's database), the
// drawing (pixels encoded here, symbols through libchafa, which is loaded
// only for those and for the name) and the session (the terminal's
// settings, its signals and the key) are kept apart so that each can be
// checked on its own.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <termios.h>

#include "terminal/query.h"
#include "core/core.h"

// The terminal's size as TIOCGWINSZ reports it; the pixel sizes are 0
// where the terminal does not say.
struct TerminalSize {
    int columns = 0;
    int rows = 0;
    int pixel_width = 0;
    int pixel_height = 0;
};

// The size with each number checked against the bounds (terminal/query.h),
// as every size from the kernel or the terminal is before any arithmetic:
// cells out of bounds count as no size at all, and pixels out of bounds,
// or making cells of no pixel or of more than MOST_CELL_PIXELS, as not said.
TerminalSize within_bounds(const TerminalSize& size);

// The default colours, then the screen cleared: the same in every
// terminal chafa's database knows. Every drawing begins so.
constexpr std::string_view CLEAR_SCREEN = "\x1b[0m\x1b[2J";

// A rectangle of character cells, 0-based from the top left.
struct CellBox {
    int column = 0;
    int row = 0;
    int columns = 0;
    int rows = 0;
};

// The picture drawn with symbols: the cells it covers, 4:3 on the screen.
CellBox fit_cells(const TerminalSize& size);

// The sequence that moves the cursor to a cell, 0-based.
std::string cursor_to(int column, int row);

// The picture drawn in pixels. The box of cells holds a canvas of
// box.columns * cell_width by box.rows * cell_height pixels, and the frame,
// scaled to image_width by image_height at 4:3, sits in it at
// (offset_x, offset_y). Only the top rows of the canvas, a whole number of
// `row_granularity` rows, are sure to be shown (sixel bands are 6 high).
struct PixelLayout {
    bool fits = false;  // the terminal reports its pixel size and has room
    CellBox box;
    int cell_width = 0;
    int cell_height = 0;
    int image_width = 0;
    int image_height = 0;
    int offset_x = 0;
    int offset_y = 0;
};
PixelLayout fit_pixels(const TerminalSize& size, int row_granularity);

enum class PixelMode { SYMBOLS, SIXELS, KITTY };
// CONSOLE_16: the Linux console's own colours, drawn without libchafa.
enum class ColourDepth { DIRECT, INDEXED_256, CONSOLE_16 };
enum class SymbolSet { BLOCKS, HALF_BLOCKS };

// How the terminal reads a sixel colour register's percent p back into 8
// bits: USUAL where it rounds p * 255 / 100 or, as xterm does, takes the
// top byte of p * 65535 / 100 (one percent suits both), or where it is not
// known; TRUNCATED where it truncates p * 255 / 100 (mlterm, foot, konsole).
enum class PercentReading { USUAL, TRUNCATED };

// The percent a colour component (0..255) is given in a sixel colour
// register: the nearest one that the usual readings bring within 1 of it
// (there is one for every component); for a truncating terminal the
// nearest one under truncation, within 1 under the usual readings too
// wherever one is (for the widened 24, 195, 223 and 251 none is).
int sixel_percent(int component, PercentReading reading);

// What the terminal can draw: by the name the environment (NAME=VALUE
// strings, ending in nullptr) gives it, unless the terminal answered the
// questions (see terminal_query.h), whose answer decides the pixels.
struct TerminalCapabilities {
    PixelMode pixel_mode = PixelMode::SYMBOLS;
    ColourDepth colour_depth = ColourDepth::DIRECT;
    SymbolSet symbols = SymbolSet::BLOCKS;
    PercentReading percents = PercentReading::USUAL;  // by the terminal's family
};
TerminalCapabilities choose_capabilities(const char* const* environment,
                                         const TerminalReport& report = {});
// The capabilities for symbols alone, by the environment: where pixels are
// out of the question, and without the lookup by name.
TerminalCapabilities symbol_capabilities(const char* const* environment);

// The terminal's size in pixels as best known: from the cell size it
// reported where it did, which is exact, else the kernel's pixel size
// (which may count a border).
TerminalSize known_size(const TerminalSize& kernel, const TerminalReport& report);

// The report with the cell size worked out from the text area's, where the
// terminal gave only that, at the size it had when asked.
TerminalReport with_cell_size(TerminalReport report, const TerminalSize& kernel);

// The frame in 8-bit RGB, three bytes per pixel, rows top first.
using RgbFrame = std::array<std::uint8_t, FRAME_SIZE * 3>;

// The frame as the display holds it: palette indices, and the 256 colours
// widened from the DAC's 6 bits to 8, three bytes each.
struct IndexedPicture {
    std::array<std::uint8_t, FRAME_SIZE> pixels{};
    std::array<std::uint8_t, PALETTE_SIZE * 3> colours{};
};

// The picture in pixels at the layout's size, each frame pixel a block of
// screen pixels: one sixel image whose colour registers are the palette
// entries in use (their percents for a terminal that reads them so), or
// one kitty image of raw 24-bit data.
// Empty where the layout is not one fit_pixels makes (out of bounds).
std::string encode_sixels(const IndexedPicture& picture, const PixelLayout& layout,
                          PercentReading percents = PercentReading::USUAL);
std::string encode_kitty(const IndexedPicture& picture, const PixelLayout& layout);
// Part of the sixel image: the canvas rows from `first` up to `end`, in an
// image of its own whose top is canvas row `origin` (at most `first`).
// The rows above `first` are left as the screen has them, so that a
// picture can be sent in parts, each placed at a cell's top. Empty where
// the layout is out of bounds or the rows are not 0 <= origin <= first <=
// end <= the canvas's height.
std::string encode_sixel_rows(const IndexedPicture& picture, const PixelLayout& layout, int origin,
                              int first, int end, PercentReading percents = PercentReading::USUAL);

// One whole drawing of the picture for a terminal of `size` that can do
// what `capabilities` say, named by `environment`: the screen cleared and
// the picture centred on it. Nothing where it would be drawn in symbols
// and libchafa, which draws those, cannot be loaded.
std::optional<std::string> draw_picture(const IndexedPicture& picture, const TerminalSize& size,
                                        const TerminalCapabilities& capabilities,
                                        const char* const* environment);

// The Linux console. It shows 16 text colours (SGR 30-37, and 90-97, its
// bold, bright) and 8 backgrounds (40-47; 100-107 are the same 8 there),
// as its default palette gives them (VGA's), has no alternate screen and
// draws no pixels.
using ConsoleRgb = std::array<int, 3>;
extern const std::array<ConsoleRgb, 16> CONSOLE_PALETTE;  // in SGR order: black, red, ... white
enum class ConsoleSymbol { UPPER_HALF, LOWER_HALF, FULL_BLOCK };
struct ConsoleCell {
    ConsoleSymbol symbol;
    int foreground;  // 0..15
    int background;  // 0..7; not shown under the full block
};
// The cell nearest a cell whose top and bottom halves have these colours.
ConsoleCell console_cell(const ConsoleRgb& top, const ConsoleRgb& bottom);
// One whole drawing for the console: the screen cleared, the picture in
// the cells fit_cells() gives, each half-cell the average of the frame
// pixels under it.
std::string draw_console_picture(const IndexedPicture& picture, const TerminalSize& size);
// Whether the handle is a Linux virtual console (it answers KDGETMODE).
bool is_virtual_console(int handle);
// The console's text and attributes as /dev/vcsaN holds them, for the
// handle of virtual console N; empty for any other handle.
std::string console_screen_path(int handle);
// The capabilities the Linux console has, whatever TERM says.
TerminalCapabilities console_capabilities();

// What setting the display mode writes to the terminal, and what restoring
// the previous mode writes back. The restore begins by cancelling any
// sequence the terminal is inside (CAN, then ST for a string such as a
// picture's), as a signal may cut a drawing short. The alternate screen is cleared before it
// is left: a terminal that was made larger meanwhile (tmux does this) may
// otherwise keep some of the picture's rows on the main screen.
constexpr std::string_view TERMINAL_ENTER_SEQUENCE = "\x1b[?1049h\x1b[?25l";
constexpr std::string_view TERMINAL_RESTORE_SEQUENCE = "\x18\x1b\\\x1b[0m\x1b[2J\x1b[?25h\x1b[?1049l";

// The terminal's settings for the display: raw and non-echoing, with the
// interrupt, quit and stop keys still raising their signals.
termios display_settings(const termios& saved);

// One terminal in use for the display. Owns the handle; while entered,
// every way out of the process (the destructor, exit, a terminating
// signal, a stop) gives the terminal back as it was. Stopped and continued
// in the background, it touches the terminal again only once it is back in
// the foreground.
class TerminalSession {
public:
    // Takes a terminal handle; nothing is changed until enter().
    explicit TerminalSession(int handle);
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Remembers the settings, then the alternate screen, no cursor, raw.
    // False where the handle is not a terminal. The Linux console of many
    // kernels (Debian 12's 6.1 among them) has no alternate screen: there
    // (`linux_console`) the cursor is saved each time the terminal is set
    // up and restored each time it is given back, and so are the screen's
    // text and attributes, through the console's /dev/vcsa, where that can
    // be read and written; elsewhere the screen is left cleared.
    bool enter(bool linux_console = false);
    // The exact settings remembered, the cursor, the main screen. Answers
    // still owed (the device attributes of open questions, up to 5 s
    // after them) are read and dropped first, for up to a second, so that
    // none reaches the shell; a stop or an ending signal does the same,
    // more briefly.
    void leave();

    // The kernel's size of the terminal, within the bounds.
    TerminalSize size() const;
    // Whether the terminal is set up for the display now (not given back
    // for a stop or a signal).
    bool set_up() const;
    // Writes while the terminal is set up for the display; a stop or a
    // signal meanwhile ends the writing.
    void write_all(std::string_view bytes) const;

    // Sends the questions, which end with the device attributes, and reads
    // the answers until those attributes come (again, on a later call) or
    // `milliseconds` pass, or a stop or a signal gives the terminal back. A
    // key struck meanwhile is kept for the key wait. Where `cursor` is
    // true the questions ask where the cursor is (CSI 6n), and its answer
    // is taken for one rather than for a key (its form is an F3 key's)
    // until it or these questions' device attributes come.
    // The questions stay open until their device attributes are read:
    // the terminal is not given back before (see leave()).
    TerminalReport ask(std::string_view questions, int milliseconds, bool cursor = false);
    // ask() in two steps, for work done while the answers travel: the
    // questions sent, then their answers waited for `milliseconds` from
    // the sending at most, or until `or_readable` (where not -1) has
    // something to read or is closed.
    void send_questions(std::string_view questions, bool cursor = false);
    TerminalReport wait_for_answers(int milliseconds, int or_readable = -1);
    // The last questions will never be answered (tmux dropped them): they
    // are no longer waited for, not even as the terminal is given back.
    void forget_questions();
    // Whether the device attributes of the last questions have come.
    bool answered() const { return replies_.attribute_answers() != asked_answers_; }

    // Blocks until one keystroke, calling `redraw` whenever the terminal
    // changed size or came back from a stop into the foreground. The key's
    // bytes are consumed, and so are any answers that come late, or
    // unasked, or malformed.
    void wait_for_key(const std::function<void()>& redraw);

private:
    void open_console_screen();
    void close_console_screen();
    bool take_foreground(const std::function<void()>& redraw) const;
    int tail_milliseconds() const;
    int owed_milliseconds() const;
    std::string take(std::string_view bytes);
    void note_questions(bool cursor);
    void settle();

    int handle_;
    ReplyReader replies_;  // every byte read from the terminal passes through it
    std::vector<std::uint8_t> console_text_;  // room for the console's screen, where it can be kept
    std::string keys_;     // the keystroke's bytes, once one was read
    // The last questions: when they were sent, and how many device
    // attribute answers had been read by then (one more ends them).
    std::chrono::steady_clock::time_point asked_at_;
    int asked_answers_ = 0;
    bool cursor_asked_ = false;  // the last questions ask where the cursor is
};
