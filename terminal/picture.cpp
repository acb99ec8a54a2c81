// The picture drawn for the terminal: what the terminal can show, and one
// whole drawing as bytes, in pixels where it can show them and otherwise
// in symbols through libchafa, which is loaded only for those and for the
// lookup of a terminal by name.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/backend.h"
#include "terminal/chafa.h"

namespace {

// Owners of chafa's and glib's reference-counted objects, released through
// the loaded library's functions.
struct ChafaRelease {
    const ChafaFunctions* chafa = nullptr;
    void operator()(ChafaTermInfo* info) const { chafa->term_info_unref(info); }
    void operator()(ChafaCanvasConfig* config) const { chafa->canvas_config_unref(config); }
    void operator()(ChafaCanvas* canvas) const { chafa->canvas_unref(canvas); }
    void operator()(ChafaSymbolMap* map) const { chafa->symbol_map_unref(map); }
    void operator()(GString* text) const { chafa->string_free(text, TRUE); }
};
template <typename T>
using Owned = std::unique_ptr<T, ChafaRelease>;

template <typename T>
Owned<T> own(const ChafaFunctions& chafa, T* object)
{
    return Owned<T>(object, ChafaRelease{&chafa});
}

constexpr int RGB_BYTES = 3;
// Removes every kitty picture from the screen.
constexpr std::string_view KITTY_DELETE_ALL = "\x1b_Ga=d,q=2\x1b\\";
// The default colours, then the screen cleared: the same in every terminal
// chafa's database knows.
constexpr std::string_view CLEAR_SCREEN = "\x1b[0m\x1b[2J";

// chafa's terminal database asked about the terminal the environment names.
Owned<ChafaTermInfo> detect_terminal(const ChafaFunctions& chafa, const char* const* environment)
{
    return own(chafa, chafa.term_db_detect(chafa.term_db_get_default(),
                                           const_cast<gchar**>(environment)));
}

// Direct colour is assumed unless the terminal is known to lack it: the
// Linux console, or a COLORTERM naming something other than 24-bit colour.
// COLORTERM is often dropped on the way (ssh, sudo), so its absence says nothing.
ColourDepth choose_colour_depth(const char* const* environment)
{
    if (environment_value(environment, "TERM") == "linux") return ColourDepth::INDEXED_256;
    const std::string_view colour_term = environment_value(environment, "COLORTERM");
    if (colour_term.empty() || colour_term == "truecolor" || colour_term == "24bit")
        return ColourDepth::DIRECT;
    return ColourDepth::INDEXED_256;
}

// The pixels a terminal of this name has, by chafa's database; none where
// libchafa cannot be loaded.
PixelMode pixel_mode_by_name(const char* const* environment)
{
    const ChafaFunctions* chafa = chafa_functions();
    if (chafa == nullptr) return PixelMode::SYMBOLS;
    const Owned<ChafaTermInfo> info = detect_terminal(*chafa, environment);
    if (chafa->term_info_have_seq(info.get(), CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1))
        return PixelMode::KITTY;
    if (chafa->term_info_have_seq(info.get(), CHAFA_TERM_SEQ_BEGIN_SIXELS)) return PixelMode::SIXELS;
    return PixelMode::SYMBOLS;
}

PixelMode pixel_mode_by_answer(const TerminalReport& report)
{
    return report.kitty ? PixelMode::KITTY : report.sixels ? PixelMode::SIXELS : PixelMode::SYMBOLS;
}

// The terminals known to truncate a colour register's percent.
PercentReading percent_reading(TerminalFamily family)
{
    const bool truncating = family == TerminalFamily::MLTERM || family == TerminalFamily::FOOT ||
                            family == TerminalFamily::KONSOLE;
    return truncating ? PercentReading::TRUNCATED : PercentReading::USUAL;
}

Owned<ChafaSymbolMap> symbol_map(const ChafaFunctions& chafa, SymbolSet symbols)
{
    Owned<ChafaSymbolMap> map = own(chafa, chafa.symbol_map_new());
    const int tags = symbols == SymbolSet::HALF_BLOCKS
                         ? CHAFA_SYMBOL_TAG_HALF | CHAFA_SYMBOL_TAG_SOLID | CHAFA_SYMBOL_TAG_SPACE
                         : CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SOLID | CHAFA_SYMBOL_TAG_SPACE;
    chafa.symbol_map_add_by_tags(map.get(), static_cast<ChafaSymbolTags>(tags));
    return map;
}

// A canvas configuration for the symbols: exact colours, no dithering and
// no adjustment of the picture, `box` cells large.
Owned<ChafaCanvasConfig> symbols_config(const ChafaFunctions& chafa, ColourDepth depth, const CellBox& box,
                                        ChafaSymbolMap* symbols)
{
    Owned<ChafaCanvasConfig> config = own(chafa, chafa.canvas_config_new());
    chafa.canvas_config_set_canvas_mode(config.get(), depth == ColourDepth::DIRECT
                                                          ? CHAFA_CANVAS_MODE_TRUECOLOR
                                                          : CHAFA_CANVAS_MODE_INDEXED_240);
    chafa.canvas_config_set_dither_mode(config.get(), CHAFA_DITHER_MODE_NONE);
    chafa.canvas_config_set_preprocessing_enabled(config.get(), FALSE);
    chafa.canvas_config_set_color_space(config.get(), CHAFA_COLOR_SPACE_RGB);
    chafa.canvas_config_set_pixel_mode(config.get(), CHAFA_PIXEL_MODE_SYMBOLS);
    chafa.canvas_config_set_geometry(config.get(), box.columns, box.rows);
    chafa.canvas_config_set_symbol_map(config.get(), symbols);
    return config;
}

// The terminal the environment names, with the sequences the database
// lacks for the chosen colours taken from its fallback, which any
// terminal of today understands.
Owned<ChafaTermInfo> terminal_info(const ChafaFunctions& chafa, const char* const* environment)
{
    Owned<ChafaTermInfo> info = detect_terminal(chafa, environment);
    const Owned<ChafaTermInfo> fallback =
        own(chafa, chafa.term_db_get_fallback_info(chafa.term_db_get_default()));
    chafa.term_info_supplement(info.get(), fallback.get());
    return info;
}

// The frame's rows as chafa prints them, one line each.
std::string print_frame(const ChafaFunctions& chafa, ChafaCanvasConfig* config, const RgbFrame& frame,
                        ChafaTermInfo* info)
{
    const Owned<ChafaCanvas> canvas = own(chafa, chafa.canvas_new(config));
    chafa.canvas_draw_all_pixels(canvas.get(), CHAFA_PIXEL_RGB8, frame.data(), FRAME_WIDTH, FRAME_HEIGHT,
                                 FRAME_WIDTH * RGB_BYTES);
    const Owned<GString> text = own(chafa, chafa.canvas_print(canvas.get(), info));
    return std::string(text->str, text->len);
}

// Moves the cursor to a cell, 0-based.
std::string cursor_to(int column, int row)
{
    char sequence[32];
    const int length = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row + 1, column + 1);
    return std::string(sequence, static_cast<std::size_t>(length));
}

// Symbols: chafa's rows, each placed at its row of the centred box.
std::string draw_symbols(const ChafaFunctions& chafa, const RgbFrame& frame, const TerminalSize& size,
                         const TerminalCapabilities& capabilities, const char* const* environment)
{
    const CellBox box = fit_cells(size);
    std::string out(CLEAR_SCREEN);
    if (box.columns < 1) return out;
    const Owned<ChafaSymbolMap> symbols = symbol_map(chafa, capabilities.symbols);
    const Owned<ChafaCanvasConfig> config =
        symbols_config(chafa, capabilities.colour_depth, box, symbols.get());
    const Owned<ChafaTermInfo> info = terminal_info(chafa, environment);
    const std::string rows = print_frame(chafa, config.get(), frame, info.get());
    std::size_t start = 0;
    for (int row = 0; start < rows.size(); ++row) {
        std::size_t end = rows.find('\n', start);
        if (end == std::string::npos) end = rows.size();
        out += cursor_to(box.column, box.row + row);
        out.append(rows, start, end - start);
        start = end + 1;
    }
    return out;
}

// The frame in the widened colours, for libchafa.
RgbFrame rgb_frame(const IndexedPicture& picture)
{
    RgbFrame frame;
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        std::memcpy(&frame[i * RGB_BYTES], &picture.colours[picture.pixels[i] * std::size_t{RGB_BYTES}],
                    RGB_BYTES);
    return frame;
}

// Pixels: the screen cleared (with kitty's pictures), the cursor at the
// box's first cell, the picture. No libchafa is needed.
std::string draw_pixels(const IndexedPicture& picture, const PixelLayout& layout,
                        const TerminalCapabilities& capabilities)
{
    std::string out(CLEAR_SCREEN);
    if (capabilities.pixel_mode == PixelMode::KITTY) out += KITTY_DELETE_ALL;
    out += cursor_to(layout.box.column, layout.box.row);
    out += capabilities.pixel_mode == PixelMode::KITTY ? encode_kitty(picture, layout)
                                                       : encode_sixels(picture, layout, capabilities.percents);
    return out;
}

}  // namespace

// The database is asked only where the terminal did not answer.
TerminalCapabilities choose_capabilities(const char* const* environment,
                                         const TerminalReport& report)
{
    TerminalCapabilities capabilities;
    capabilities.pixel_mode =
        report.answered ? pixel_mode_by_answer(report) : pixel_mode_by_name(environment);
    capabilities.colour_depth = choose_colour_depth(environment);
    if (environment_value(environment, "TERM") == "linux")
        capabilities.symbols = SymbolSet::HALF_BLOCKS;
    capabilities.percents = percent_reading(report.family);
    return capabilities;
}

std::optional<std::string> draw_picture(const IndexedPicture& picture, const TerminalSize& size,
                                        const TerminalCapabilities& capabilities,
                                        const char* const* environment)
{
    if (capabilities.pixel_mode != PixelMode::SYMBOLS) {
        const PixelLayout layout = fit_pixels(size, 1);
        if (layout.fits) return draw_pixels(picture, layout, capabilities);
    }
    const ChafaFunctions* chafa = chafa_functions();
    if (chafa == nullptr) return std::nullopt;
    return draw_symbols(*chafa, rgb_frame(picture), size, capabilities, environment);
}
