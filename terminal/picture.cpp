// The picture drawn for the terminal: what the terminal can show, and one
// whole drawing as bytes, in pixels where it can show them and otherwise
// in symbols through libchafa, which is loaded only for those and for the
// lookup of a terminal by name.
#include <optional>
#include <string>
#include <string_view>

#include "terminal/backend.h"
#include "terminal/chafa.h"
#include "terminal/symbols.h"

namespace {

// Removes every kitty picture from the screen.
constexpr std::string_view KITTY_DELETE_ALL = "\x1b_Ga=d,q=2\x1b\\";

// Direct colour is assumed unless the terminal is known to lack it: GNU
// screen, or a COLORTERM naming something other than 24-bit colour.
// COLORTERM is often dropped on the way (ssh, sudo), so its absence says nothing.
ColourDepth choose_colour_depth(const char* const* environment)
{
    const std::string_view term = environment_value(environment, "TERM");
    // GNU screen (4.9) shows no 24-bit colour: its windows get 256.
    if (!environment_value(environment, "STY").empty() || term.starts_with("screen"))
        return ColourDepth::INDEXED_256;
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

// The terminals known to truncate a colour register's percent.
PercentReading percent_reading(TerminalFamily family)
{
    const bool truncating = family == TerminalFamily::MLTERM || family == TerminalFamily::FOOT ||
                            family == TerminalFamily::KONSOLE;
    return truncating ? PercentReading::TRUNCATED : PercentReading::USUAL;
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

TerminalCapabilities console_capabilities()
{
    TerminalCapabilities capabilities;
    capabilities.colour_depth = ColourDepth::CONSOLE_16;
    capabilities.symbols = SymbolSet::HALF_BLOCKS;
    return capabilities;
}

TerminalCapabilities symbol_capabilities(const char* const* environment)
{
    if (environment_value(environment, "TERM") == "linux") return console_capabilities();
    TerminalCapabilities capabilities;
    capabilities.colour_depth = choose_colour_depth(environment);
    return capabilities;
}

// The database is asked only where the terminal did not answer.
TerminalCapabilities choose_capabilities(const char* const* environment,
                                         const TerminalReport& report)
{
    TerminalCapabilities capabilities = symbol_capabilities(environment);
    capabilities.pixel_mode =
        report.answered ? pixel_mode_by_answer(report) : pixel_mode_by_name(environment);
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
    if (capabilities.colour_depth == ColourDepth::CONSOLE_16) return draw_console_picture(picture, size);
    return SymbolDrawing(picture, size, capabilities, environment).drawing();
}
