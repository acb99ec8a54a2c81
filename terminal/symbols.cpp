// The picture in symbols: the box cut into bands of rows, each band's
// pixels taken from the frame and handed to a chafa canvas of its own, the
// bands drawn on threads side by side.
#include "terminal/symbols.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <limits>
#include <system_error>

#include <sched.h>

#include "screen/screen.h"

namespace {

constexpr int RGB_BYTES = 3;
constexpr int CELL_WIDTH = CHAFA_SYMBOL_WIDTH_PIXELS;
constexpr int CELL_HEIGHT = CHAFA_SYMBOL_HEIGHT_PIXELS;
// More threads than this gain nothing: each band costs a canvas.
constexpr int MOST_THREADS = 32;
// Bands for each thread: some cost more than others (a cell of one colour
// is quickly done), and the threads take the next band left as they go,
// so that none is left with a costly one at the end.
constexpr int BANDS_PER_THREAD = 3;

// Rows [first, first + count) of the box.
struct Band {
    int first = 0;
    int count = 0;
};

// The band's pixels, 8x8 for each cell: each the nearest pixel of the
// frame, whose colours are thus the frame's exactly.
std::vector<std::uint8_t> band_pixels(const RgbFrame& frame, const CellBox& box, Band band)
{
    const int width = box.columns * CELL_WIDTH;
    const int height = band.count * CELL_HEIGHT;
    const int box_height = box.rows * CELL_HEIGHT;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * RGB_BYTES);
    std::vector<int> source_x(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) source_x[static_cast<std::size_t>(x)] = x * FRAME_WIDTH / width;
    std::uint8_t* out = pixels.data();
    for (int y = 0; y < height; ++y) {
        const int source_y = (band.first * CELL_HEIGHT + y) * FRAME_HEIGHT / box_height;
        const std::uint8_t* row = &frame[static_cast<std::size_t>(source_y * FRAME_WIDTH * RGB_BYTES)];
        for (const int x : source_x) {
            std::memcpy(out, row + x * RGB_BYTES, RGB_BYTES);
            out += RGB_BYTES;
        }
    }
    return pixels;
}

ChafaOwned<ChafaSymbolMap> symbol_map(const ChafaFunctions& chafa, SymbolSet symbols)
{
    ChafaOwned<ChafaSymbolMap> map = chafa_own(chafa, chafa.symbol_map_new());
    const int tags = symbols == SymbolSet::HALF_BLOCKS
                         ? CHAFA_SYMBOL_TAG_HALF | CHAFA_SYMBOL_TAG_SOLID | CHAFA_SYMBOL_TAG_SPACE
                         : CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SOLID | CHAFA_SYMBOL_TAG_SPACE;
    chafa.symbol_map_add_by_tags(map.get(), static_cast<ChafaSymbolTags>(tags));
    return map;
}

// A canvas configuration for the symbols: exact colours, no dithering and
// no adjustment of the picture, `columns` by `rows` cells.
ChafaOwned<ChafaCanvasConfig> symbols_config(const ChafaFunctions& chafa, const TerminalCapabilities& capabilities,
                                             int columns, int rows)
{
    const ChafaOwned<ChafaSymbolMap> symbols = symbol_map(chafa, capabilities.symbols);
    ChafaOwned<ChafaCanvasConfig> config = chafa_own(chafa, chafa.canvas_config_new());
    chafa.canvas_config_set_canvas_mode(config.get(), capabilities.colour_depth == ColourDepth::DIRECT
                                                          ? CHAFA_CANVAS_MODE_TRUECOLOR
                                                          : CHAFA_CANVAS_MODE_INDEXED_240);
    chafa.canvas_config_set_dither_mode(config.get(), CHAFA_DITHER_MODE_NONE);
    chafa.canvas_config_set_preprocessing_enabled(config.get(), FALSE);
    chafa.canvas_config_set_color_space(config.get(), CHAFA_COLOR_SPACE_RGB);
    chafa.canvas_config_set_pixel_mode(config.get(), CHAFA_PIXEL_MODE_SYMBOLS);
    chafa.canvas_config_set_geometry(config.get(), columns, rows);
    chafa.canvas_config_set_symbol_map(config.get(), symbols.get());
    return config;
}

// The terminal the environment names, with the sequences the database
// lacks for the chosen colours taken from its fallback, which any
// terminal of today understands.
ChafaOwned<ChafaTermInfo> terminal_info(const ChafaFunctions& chafa, const char* const* environment)
{
    ChafaOwned<ChafaTermInfo> info = detect_terminal(chafa, environment);
    const ChafaOwned<ChafaTermInfo> fallback =
        chafa_own(chafa, chafa.term_db_get_fallback_info(chafa.term_db_get_default()));
    chafa.term_info_supplement(info.get(), fallback.get());
    return info;
}

// The band's rows as chafa prints them, each placed at its row of the box.
// Everything chafa is given here belongs to this band alone.
std::string draw_band(const ChafaFunctions& chafa, const RgbFrame& frame, const CellBox& box, Band band,
                      const TerminalCapabilities& capabilities, const char* const* environment)
{
    const std::vector<std::uint8_t> pixels = band_pixels(frame, box, band);
    const ChafaOwned<ChafaCanvasConfig> config = symbols_config(chafa, capabilities, box.columns, band.count);
    const ChafaOwned<ChafaCanvas> canvas = chafa_own(chafa, chafa.canvas_new(config.get()));
    const int width = box.columns * CELL_WIDTH;
    chafa.canvas_draw_all_pixels(canvas.get(), CHAFA_PIXEL_RGB8, pixels.data(), width, band.count * CELL_HEIGHT,
                                 width * RGB_BYTES);
    const ChafaOwned<ChafaTermInfo> info = terminal_info(chafa, environment);
    const ChafaOwned<GString> text = chafa_own(chafa, chafa.canvas_print(canvas.get(), info.get()));
    const std::string_view rows(text->str, text->len);
    std::string out;
    std::size_t start = 0;
    for (int row = band.first; start < rows.size(); ++row) {
        std::size_t end = rows.find('\n', start);
        if (end == std::string_view::npos) end = rows.size();
        out += cursor_to(box.column, box.row + row);
        out += rows.substr(start, end - start);
        start = end + 1;
    }
    return out;
}

// How many threads draw: one for each processor the program may run on.
int thread_count()
{
    cpu_set_t allowed;
    const int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                               ? CPU_COUNT(&allowed)
                               : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(processors, 1, MOST_THREADS);
}

}  // namespace

ChafaOwned<ChafaTermInfo> detect_terminal(const ChafaFunctions& chafa, const char* const* environment)
{
    return chafa_own(chafa, chafa.term_db_detect(chafa.term_db_get_default(), const_cast<gchar**>(environment)));
}

SymbolDrawing::SymbolDrawing(const IndexedPicture& picture, const TerminalSize& size,
                             const TerminalCapabilities& capabilities, const char* const* environment)
    : box_(fit_cells(size)), capabilities_(capabilities), environment_(environment)
{
    if (box_.columns < 1 || box_.rows < 1) return;
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        std::memcpy(&frame_[i * RGB_BYTES], &picture.colours[picture.pixels[i] * std::size_t{RGB_BYTES}], RGB_BYTES);
    const SignalsBlocked blocked;
    try {
        lead_ = std::jthread([this] { lead(); });
    } catch (const std::system_error&) {
        // drawing() does the lead's part.
    }
}

SymbolDrawing::~SymbolDrawing()
{
    next_ = std::numeric_limits<int>::max() / 2;
}

std::optional<std::string> SymbolDrawing::drawing()
{
    if (box_.columns < 1 || box_.rows < 1) return std::string(CLEAR_SCREEN);
    if (lead_.joinable()) {
        lead_.join();
    } else {
        lead();
    }
    workers_.clear();
    if (chafa_ == nullptr) return std::nullopt;
    std::string out(CLEAR_SCREEN);
    for (const std::string& text : texts_) out += text;
    return out;
}

// The threads the bands are drawn by are this one (with every signal
// blocked where it is a thread of its own) and the ones it starts, which
// inherit that.
void SymbolDrawing::lead()
{
    chafa_ = chafa_functions();
    if (chafa_ == nullptr) return;
    // The bands are the threads' work; chafa's own would only compete.
    chafa_->set_n_threads(1);
    const int threads = std::min(thread_count(), box_.rows);
    count_ = std::min(box_.rows, threads * BANDS_PER_THREAD);
    texts_.resize(static_cast<std::size_t>(count_));
    try {
        while (static_cast<int>(workers_.size()) + 1 < threads) workers_.emplace_back([this] { draw_bands(); });
    } catch (const std::system_error&) {
        // Fewer threads draw the bands: at least this one does.
    }
    draw_bands();
}

void SymbolDrawing::draw_bands()
{
    for (int index = next_++; index < count_; index = next_++) {
        const int first = box_.rows * index / count_;
        const Band band{first, box_.rows * (index + 1) / count_ - first};
        texts_[static_cast<std::size_t>(index)] = draw_band(*chafa_, frame_, box_, band, capabilities_, environment_);
    }
}
