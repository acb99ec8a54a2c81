// The picture drawn for the terminal: what the terminal can show, and one
// whole drawing as bytes, in pixels where it can show them and otherwise
// in symbols through libchafa.
#include <chafa.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "display/terminal_backend.h"

namespace {

// Owners of chafa's and glib's reference-counted objects.
struct ChafaRelease {
    void operator()(ChafaTermInfo* info) const { chafa_term_info_unref(info); }
    void operator()(ChafaCanvasConfig* config) const { chafa_canvas_config_unref(config); }
    void operator()(ChafaCanvas* canvas) const { chafa_canvas_unref(canvas); }
    void operator()(ChafaSymbolMap* map) const { chafa_symbol_map_unref(map); }
    void operator()(GString* text) const { g_string_free(text, TRUE); }
};
template <typename T>
using Owned = std::unique_ptr<T, ChafaRelease>;

constexpr int RGB_BYTES = 3;
// Removes every kitty picture from the screen.
constexpr std::string_view KITTY_DELETE_ALL = "\x1b_Ga=d,q=2\x1b\\";

// chafa's terminal database asked about the terminal the environment names.
Owned<ChafaTermInfo> detect_terminal(const char* const* environment)
{
    return Owned<ChafaTermInfo>(chafa_term_db_detect(chafa_term_db_get_default(),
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

PixelMode choose_pixel_mode(ChafaTermInfo* info)
{
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1))
        return PixelMode::KITTY;
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS)) return PixelMode::SIXELS;
    return PixelMode::SYMBOLS;
}

Owned<ChafaSymbolMap> symbol_map(SymbolSet symbols)
{
    Owned<ChafaSymbolMap> map(chafa_symbol_map_new());
    const int tags = symbols == SymbolSet::HALF_BLOCKS
                         ? CHAFA_SYMBOL_TAG_HALF | CHAFA_SYMBOL_TAG_SOLID | CHAFA_SYMBOL_TAG_SPACE
                         : CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SOLID | CHAFA_SYMBOL_TAG_SPACE;
    chafa_symbol_map_add_by_tags(map.get(), static_cast<ChafaSymbolTags>(tags));
    return map;
}

// A canvas configuration shared by both ways of drawing: exact colours,
// no dithering and no adjustment of the picture.
Owned<ChafaCanvasConfig> base_config(ColourDepth depth)
{
    Owned<ChafaCanvasConfig> config(chafa_canvas_config_new());
    chafa_canvas_config_set_canvas_mode(config.get(), depth == ColourDepth::DIRECT
                                                          ? CHAFA_CANVAS_MODE_TRUECOLOR
                                                          : CHAFA_CANVAS_MODE_INDEXED_240);
    chafa_canvas_config_set_dither_mode(config.get(), CHAFA_DITHER_MODE_NONE);
    chafa_canvas_config_set_preprocessing_enabled(config.get(), FALSE);
    chafa_canvas_config_set_color_space(config.get(), CHAFA_COLOR_SPACE_RGB);
    return config;
}

std::string print_canvas(ChafaCanvasConfig* config, ChafaPixelType type, const std::uint8_t* pixels,
                         int width, int height, int row_bytes, ChafaTermInfo* info)
{
    Owned<ChafaCanvas> canvas(chafa_canvas_new(config));
    chafa_canvas_draw_all_pixels(canvas.get(), type, pixels, width, height, row_bytes);
    Owned<GString> text(chafa_canvas_print(canvas.get(), info));
    return std::string(text->str, text->len);
}

std::string cursor_to(ChafaTermInfo* info, int column, int row)
{
    gchar buffer[CHAFA_TERM_SEQ_LENGTH_MAX + 1];
    const gchar* end = chafa_term_info_emit_cursor_to_pos(info, buffer, static_cast<guint>(column),
                                                          static_cast<guint>(row));
    return std::string(buffer, static_cast<std::size_t>(end - buffer));
}

// The screen cleared with the default colours, ready for the picture.
std::string clear_screen(ChafaTermInfo* info)
{
    gchar buffer[2 * CHAFA_TERM_SEQ_LENGTH_MAX + 1];
    gchar* end = chafa_term_info_emit_reset_attributes(info, buffer);
    end = chafa_term_info_emit_clear(info, end);
    return std::string(buffer, static_cast<std::size_t>(end - buffer));
}

// Symbols: chafa's rows, each placed at its row of the centred box.
std::string draw_symbols(const RgbFrame& frame, const TerminalSize& size,
                         const TerminalCapabilities& capabilities, ChafaTermInfo* info)
{
    const CellBox box = fit_cells(size);
    std::string out = clear_screen(info);
    if (box.columns < 1) return out;
    Owned<ChafaCanvasConfig> config = base_config(capabilities.colour_depth);
    chafa_canvas_config_set_pixel_mode(config.get(), CHAFA_PIXEL_MODE_SYMBOLS);
    chafa_canvas_config_set_geometry(config.get(), box.columns, box.rows);
    Owned<ChafaSymbolMap> symbols = symbol_map(capabilities.symbols);
    chafa_canvas_config_set_symbol_map(config.get(), symbols.get());
    const std::string rows =
        print_canvas(config.get(), CHAFA_PIXEL_RGB8, frame.data(), FRAME_WIDTH, FRAME_HEIGHT,
                     FRAME_WIDTH * RGB_BYTES, info);
    std::size_t start = 0;
    for (int row = 0; start < rows.size(); ++row) {
        std::size_t end = rows.find('\n', start);
        if (end == std::string::npos) end = rows.size();
        out += cursor_to(info, box.column, box.row + row);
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
// box's first cell, the picture.
std::string draw_pixels(const IndexedPicture& picture, const PixelLayout& layout, PixelMode mode,
                        ChafaTermInfo* info)
{
    std::string out = clear_screen(info);
    if (mode == PixelMode::KITTY) out += KITTY_DELETE_ALL;
    out += cursor_to(info, layout.box.column, layout.box.row);
    out += mode == PixelMode::KITTY ? encode_kitty(picture, layout) : encode_sixels(picture, layout);
    return out;
}

}  // namespace

TerminalCapabilities choose_capabilities(const char* const* environment,
                                         const TerminalReport& report)
{
    TerminalCapabilities capabilities;
    capabilities.pixel_mode = choose_pixel_mode(detect_terminal(environment).get());
    if (report.answered)
        capabilities.pixel_mode = report.kitty    ? PixelMode::KITTY
                                  : report.sixels ? PixelMode::SIXELS
                                                  : PixelMode::SYMBOLS;
    capabilities.colour_depth = choose_colour_depth(environment);
    if (environment_value(environment, "TERM") == "linux")
        capabilities.symbols = SymbolSet::HALF_BLOCKS;
    return capabilities;
}

std::string draw_picture(const IndexedPicture& picture, const TerminalSize& size,
                         const TerminalCapabilities& capabilities, const char* const* environment)
{
    Owned<ChafaTermInfo> info = detect_terminal(environment);
    // Sequences the database lacks for the chosen colours come from its
    // fallback, which any terminal of today understands.
    Owned<ChafaTermInfo> fallback(chafa_term_db_get_fallback_info(chafa_term_db_get_default()));
    chafa_term_info_supplement(info.get(), fallback.get());
    if (capabilities.pixel_mode != PixelMode::SYMBOLS) {
        const PixelLayout layout = fit_pixels(size, 1);
        if (layout.fits) return draw_pixels(picture, layout, capabilities.pixel_mode, info.get());
    }
    return draw_symbols(rgb_frame(picture), size, capabilities, info.get());
}
