// The picture drawn for the terminal: what the terminal can show, and one
// whole drawing as bytes, in pixels where it can show them and otherwise
// in symbols through libchafa, which is loaded only for those and for the
// lookup of a terminal by name.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/backend.h"
#include "terminal/chafa.h"
#include "terminal/symbols.h"

namespace {

constexpr int RGB_BYTES = 3;
// Removes every kitty picture from the screen.
constexpr std::string_view KITTY_DELETE_ALL = "\x1b_Ga=d,q=2\x1b\\";
// The default colours, then the screen cleared: the same in every terminal
// chafa's database knows.
constexpr std::string_view CLEAR_SCREEN = "\x1b[0m\x1b[2J";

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
    const ChafaOwned<ChafaTermInfo> info = detect_terminal(*chafa, environment);
    if (chafa->term_info_have_seq(info.get(), CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1))
        return PixelMode::KITTY;
    if (chafa->term_info_have_seq(info.get(), CHAFA_TERM_SEQ_BEGIN_SIXELS)) return PixelMode::SIXELS;
    return PixelMode::SYMBOLS;
}

PixelMode pixel_mode_by_answer(const TerminalReport& report)
{
    return report.kitty ? PixelMode::KITTY : report.sixels ? PixelMode::SIXELS : PixelMode::SYMBOLS;
}

// Symbols: the screen cleared, then chafa's rows, each placed at its row
// of the centred box.
std::string draw_symbols(const ChafaFunctions& chafa, const RgbFrame& frame, const TerminalSize& size,
                         const TerminalCapabilities& capabilities, const char* const* environment)
{
    const CellBox box = fit_cells(size);
    std::string out(CLEAR_SCREEN);
    if (box.columns < 1 || box.rows < 1) return out;
    return out + draw_symbol_rows(chafa, frame, box, capabilities, environment);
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
std::string draw_pixels(const IndexedPicture& picture, const PixelLayout& layout, PixelMode mode)
{
    std::string out(CLEAR_SCREEN);
    if (mode == PixelMode::KITTY) out += KITTY_DELETE_ALL;
    out += cursor_to(layout.box.column, layout.box.row);
    out += mode == PixelMode::KITTY ? encode_kitty(picture, layout) : encode_sixels(picture, layout);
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
    return capabilities;
}

std::optional<std::string> draw_picture(const IndexedPicture& picture, const TerminalSize& size,
                                        const TerminalCapabilities& capabilities,
                                        const char* const* environment)
{
    if (capabilities.pixel_mode != PixelMode::SYMBOLS) {
        const PixelLayout layout = fit_pixels(size, 1);
        if (layout.fits) return draw_pixels(picture, layout, capabilities.pixel_mode);
    }
    const ChafaFunctions* chafa = chafa_functions();
    if (chafa == nullptr) return std::nullopt;
    return draw_symbols(*chafa, rgb_frame(picture), size, capabilities, environment);
}
