// Fuzz target over what the terminal and the kernel say: the input is a
// window size and the bytes a terminal sends, read as the display reads
// them. The size is four little-endian 32-bit numbers (columns, rows,
// pixels across and down: any int for the layout's own checks, and the
// low 16 bits of each as the kernel would report them); one byte then
// picks how the bytes are cut into reads, the sixel bands' granularity,
// the terminal's name and whether the cursor's place is asked for; the
// rest is the terminal's bytes.
//
// The bytes go through the reply reader, which must give the same keys
// and report however they are cut, take no byte for a key that was not
// sent (a NUL byte is padding, never a key; the C1 controls, in one byte
// or in UTF-8, begin the sequences their ESC forms do), and keep every
// size in bounds; the report chooses the
// capabilities; the sizes go through the layout, whose picture must stay
// on the screen and in bounds; and a small enough picture is encoded both
// ways (the sixels' colours as the capabilities chose them), whose sizes
// must be the layout's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "terminal/backend.h"

namespace {

constexpr std::size_t HEADER = 17;
// The largest picture encoded per input, in screen pixels: larger ones
// are laid out and checked, not encoded, so that an input stays cheap.
constexpr long ENCODED_MOST = 160 * 120;

// The terminal names tried, one per input.
const char* const NAMES[] = {"TERM=xterm-256color", "TERM=xterm-kitty", "TERM=linux", "TERM=dumb"};

// A picture of a few colours in a pattern, made once.
IndexedPicture picture;

#define NOT_COVERED __attribute__((no_sanitize("coverage")))

void check(bool condition, const char* what)
{
    if (condition) return;
    std::fprintf(stderr, "terminal fuzzer: %s\n", what);
    std::abort();
}

int number_at(const std::uint8_t* data)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | data[i];
    int out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

struct ReaderRun {
    std::string keys;
    TerminalReport report;
};

ReaderRun read_replies(std::string_view bytes, std::size_t piece, bool cursor)
{
    ReaderRun run;
    ReplyReader reader;
    reader.expect_cursor(cursor);
    for (std::size_t at = 0; at < bytes.size(); at += piece) run.keys += reader.take(bytes.substr(at, piece));
    run.keys += reader.flush();
    check(!reader.holding(), "a sequence still held after the flush");
    run.report = reader.report();
    return run;
}

NOT_COVERED bool same_report(const TerminalReport& a, const TerminalReport& b)
{
    return a.answered == b.answered && a.sixels == b.sixels && a.kitty == b.kitty &&
           a.pixel_width == b.pixel_width && a.pixel_height == b.pixel_height &&
           a.cell_width == b.cell_width && a.cell_height == b.cell_height &&
           a.cursor_row == b.cursor_row && a.cursor_column == b.cursor_column && a.family == b.family;
}

bool in_range(int value, int least, int most)
{
    return value >= least && value <= most;
}

void check_reader(std::string_view bytes, std::size_t piece, bool cursor, TerminalReport& report)
{
    const ReaderRun cut = read_replies(bytes, piece, cursor);
    const ReaderRun whole = read_replies(bytes, bytes.size() + 1, cursor);
    check(cut.keys == whole.keys, "the keys depend on how the bytes are cut");
    check(same_report(cut.report, whole.report), "the report depends on how the bytes are cut");
    check(cut.keys.size() <= bytes.size(), "more keys than bytes");
    const auto begins_nothing = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c != '\x1b' && c != '\0' && (byte < 0x80 || byte > 0x9F) && byte != 0xC2;
    };
    if (std::all_of(bytes.begin(), bytes.end(), begins_nothing)) check(cut.keys == bytes, "plain keys were lost");
    check(cut.keys.find('\0') == std::string::npos, "padding taken for a key");
    report = cut.report;
    check(report.pixel_width == 0 || in_range(report.pixel_width, 1, MOST_PIXELS), "text area out of bounds");
    check(report.pixel_height == 0 || in_range(report.pixel_height, 1, MOST_PIXELS), "text area out of bounds");
    check(report.cell_width == 0 || in_range(report.cell_width, 1, MOST_CELL_PIXELS), "cell out of bounds");
    check(report.cell_height == 0 || in_range(report.cell_height, 1, MOST_CELL_PIXELS), "cell out of bounds");
    check(cursor || report.cursor_row == 0, "the cursor's place taken unasked");
    check((report.cursor_row == 0) == (report.cursor_column == 0), "half a cursor's place");
    check(report.cursor_row == 0 || (in_range(report.cursor_row, 1, MOST_CELLS) &&
                                     in_range(report.cursor_column, 1, MOST_CELLS)),
          "the cursor's place out of bounds");
}

void check_cells(const TerminalSize& size)
{
    const TerminalSize kept = within_bounds(size);
    const CellBox box = fit_cells(size);
    check(box.column >= 0 && box.row >= 0 && box.columns >= 0 && box.rows >= 0, "a cell box before the screen");
    check(box.column + box.columns <= kept.columns && box.row + box.rows <= kept.rows, "a cell box off the screen");
}

void check_encodings(const PixelLayout& layout, PercentReading percents)
{
    if (static_cast<long>(layout.image_width) * layout.image_height > ENCODED_MOST) return;
    const std::string kitty = encode_kitty(picture, layout);
    const std::string size = "s=" + std::to_string(layout.image_width) + ",v=" + std::to_string(layout.image_height) + ",";
    check(kitty.find(size) != std::string::npos, "the kitty picture's size is not the layout's");
    const std::string sixels = encode_sixels(picture, layout, percents);
    const std::string raster = "\"1;1;" + std::to_string(layout.offset_x + layout.image_width) + ";" +
                               std::to_string(layout.offset_y + layout.image_height) + "#";
    check(sixels.find(raster) != std::string::npos, "the sixel raster is not the layout's");
}

void check_pixels(const TerminalSize& size, int granularity, PercentReading percents)
{
    const TerminalSize kept = within_bounds(size);
    const PixelLayout layout = fit_pixels(size, granularity);
    if (!layout.fits) return;
    const CellBox& box = layout.box;
    check(box.column >= 0 && box.row >= 0 && box.columns > 0 && box.rows > 0, "a pixel box before the screen");
    check(box.column + box.columns <= kept.columns && box.row + box.rows <= kept.rows - 1,
          "a pixel box off the screen");
    check(in_range(layout.image_width, 1, MOST_PIXELS) && in_range(layout.image_height, 1, MOST_PIXELS),
          "a picture out of bounds");
    const int shown = box.rows * layout.cell_height / granularity * granularity;
    check(layout.offset_x >= 0 && layout.offset_x + layout.image_width <= box.columns * layout.cell_width,
          "a picture wider than its box");
    check(layout.offset_y >= 0 && layout.offset_y + layout.image_height <= shown, "a picture below the rows shown");
    check_encodings(layout, percents);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = static_cast<std::uint8_t>((i / 7 + i / FRAME_WIDTH / 5) % 4);
    for (std::size_t i = 0; i < picture.colours.size(); ++i) picture.colours[i] = static_cast<std::uint8_t>(i * 37);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::uint8_t header[HEADER] = {};
    std::memcpy(header, data, std::min(size, HEADER));
    const TerminalSize raw{number_at(header), number_at(header + 4), number_at(header + 8), number_at(header + 12)};
    const TerminalSize kernel = within_bounds({raw.columns & 0xffff, raw.rows & 0xffff, raw.pixel_width & 0xffff,
                                               raw.pixel_height & 0xffff});
    const std::uint8_t choice = header[16];
    const std::size_t piece = (choice & 15u) + 1;
    const int granularity = choice & 16u ? 6 : 1;
    const char* environment[] = {NAMES[(choice >> 5) & 3u], nullptr};
    const bool cursor = choice & 128u;
    const std::string_view bytes =
        size > HEADER ? std::string_view(reinterpret_cast<const char*>(data) + HEADER, size - HEADER) : std::string_view();

    TerminalReport report;
    check_reader(bytes, piece, cursor, report);
    report = with_cell_size(report, kernel);
    const TerminalCapabilities capabilities = choose_capabilities(environment, report);
    check(!report.answered || capabilities.pixel_mode == (report.kitty    ? PixelMode::KITTY
                                                          : report.sixels ? PixelMode::SIXELS
                                                                          : PixelMode::SYMBOLS),
          "the pixels chosen are not the ones answered");

    const TerminalSize known = known_size(kernel, report);
    check(known.pixel_width == 0 || known.pixel_width == kernel.pixel_width ||
              known.pixel_width == kernel.columns * report.cell_width,
          "the known size is neither the kernel's nor the cells'");
    for (const TerminalSize& each : {raw, kernel, known}) {
        check_cells(each);
        check_pixels(each, granularity, capabilities.percents);
    }
    return 0;
}
