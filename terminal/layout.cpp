// Where the picture goes on the terminal: the frame at the 4:3 shape of the
// monitor it was painted for, as large as fits, centred.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "screen/screen.h"
#include "terminal/backend.h"

namespace {

// The shape of the picture on the screen, width to height.
constexpr int SHAPE_WIDTH = 4;
constexpr int SHAPE_HEIGHT = 3;
// A character cell's shape where the terminal does not report pixels.
constexpr int DEFAULT_CELL_WIDTH = 1;
constexpr int DEFAULT_CELL_HEIGHT = 2;
// The coarsest row granularity taken (sixel bands are 6 rows).
constexpr int COARSEST_GRANULARITY = 64;

bool in_range(int value, int least, int most)
{
    return value >= least && value <= most;
}

bool reports_pixels(const TerminalSize& size)
{
    return size.pixel_width > 0 && size.pixel_height > 0;
}

int round_to_int(double value)
{
    return static_cast<int>(std::lround(value));
}

int round_down(int value, int granularity)
{
    return value - value % granularity;
}

int ceil_div(int value, int divisor)
{
    return (value + divisor - 1) / divisor;
}

// The largest 4:3 width by height that fits in `width` by `height` units
// of the given shape (unit_width by unit_height each).
void fit_shape(int width, int height, double unit_width, double unit_height, int& fitted_width,
               int& fitted_height)
{
    const double full_height = width * unit_width * SHAPE_HEIGHT / (SHAPE_WIDTH * unit_height);
    if (full_height <= height) {
        fitted_width = width;
        fitted_height = std::clamp(round_to_int(full_height), 1, height);
    } else {
        fitted_height = height;
        const double full_width = height * unit_height * SHAPE_WIDTH / (SHAPE_HEIGHT * unit_width);
        fitted_width = std::clamp(round_to_int(full_width), 1, width);
    }
}

// Places an image of the layout's size in the fewest cells that show it
// whole, centred in the rows above the last one. False where it does not fit.
bool place_image(const TerminalSize& size, int row_granularity, PixelLayout& layout)
{
    CellBox& box = layout.box;
    box.columns = ceil_div(layout.image_width, layout.cell_width);
    box.rows = ceil_div(layout.image_height, layout.cell_height);
    while (round_down(box.rows * layout.cell_height, row_granularity) < layout.image_height)
        ++box.rows;
    const int usable_rows = size.rows - 1;
    if (box.columns > size.columns || box.rows > usable_rows) return false;
    box.column = (size.columns - box.columns) / 2;
    box.row = (usable_rows - box.rows) / 2;
    const int shown_height = round_down(box.rows * layout.cell_height, row_granularity);
    layout.offset_x = (box.columns * layout.cell_width - layout.image_width) / 2;
    layout.offset_y = (shown_height - layout.image_height) / 2;
    return true;
}

}  // namespace

TerminalSize within_bounds(const TerminalSize& size)
{
    if (!in_range(size.columns, 1, MOST_CELLS) || !in_range(size.rows, 1, MOST_CELLS)) return {};
    TerminalSize out{size.columns, size.rows, 0, 0};
    if (in_range(size.pixel_width, size.columns, MOST_PIXELS) &&
        in_range(size.pixel_height, size.rows, MOST_PIXELS) &&
        size.pixel_width / size.columns <= MOST_CELL_PIXELS &&
        size.pixel_height / size.rows <= MOST_CELL_PIXELS) {
        out.pixel_width = size.pixel_width;
        out.pixel_height = size.pixel_height;
    }
    return out;
}

CellBox fit_cells(const TerminalSize& reported)
{
    const TerminalSize size = within_bounds(reported);
    CellBox box;
    if (size.columns < 1 || size.rows < 1) return box;
    double cell_width = DEFAULT_CELL_WIDTH;
    double cell_height = DEFAULT_CELL_HEIGHT;
    if (reports_pixels(size)) {
        cell_width = static_cast<double>(size.pixel_width) / size.columns;
        cell_height = static_cast<double>(size.pixel_height) / size.rows;
    }
    fit_shape(size.columns, size.rows, cell_width, cell_height, box.columns, box.rows);
    box.column = (size.columns - box.columns) / 2;
    box.row = (size.rows - box.rows) / 2;
    return box;
}

// The last row is kept free so that the cursor's step past the picture
// never scrolls the screen.
PixelLayout fit_pixels(const TerminalSize& reported, int row_granularity)
{
    const TerminalSize size = within_bounds(reported);
    PixelLayout layout;
    if (!reports_pixels(size) || size.rows < 2 || !in_range(row_granularity, 1, COARSEST_GRANULARITY))
        return layout;
    layout.cell_width = size.pixel_width / size.columns;
    layout.cell_height = size.pixel_height / size.rows;
    const int area_width = size.columns * layout.cell_width;
    const int area_height = round_down((size.rows - 1) * layout.cell_height, row_granularity);
    int height = four_by_three_in(area_width, area_height, FitRounding::NEAREST).height;
    for (; height > 0; --height) {
        layout.image_height = height;
        layout.image_width = round_to_int(static_cast<double>(height) * SHAPE_WIDTH / SHAPE_HEIGHT);
        if (place_image(size, row_granularity, layout)) {
            layout.fits = true;
            return layout;
        }
    }
    return PixelLayout{};
}

// The cells' pixels where they stay in bounds; else the kernel's.
TerminalSize known_size(const TerminalSize& reported, const TerminalReport& report)
{
    const TerminalSize kernel = within_bounds(reported);
    if (kernel.columns == 0 || !in_range(report.cell_width, 1, MOST_CELL_PIXELS) ||
        !in_range(report.cell_height, 1, MOST_CELL_PIXELS))
        return kernel;
    const TerminalSize size{kernel.columns, kernel.rows, kernel.columns * report.cell_width,
                            kernel.rows * report.cell_height};
    const TerminalSize checked = within_bounds(size);
    return checked.pixel_width > 0 ? checked : kernel;
}

TerminalReport with_cell_size(TerminalReport report, const TerminalSize& reported)
{
    const TerminalSize kernel = within_bounds(reported);
    if (report.cell_width > 0 || kernel.columns == 0) return report;
    const TerminalSize area = within_bounds({kernel.columns, kernel.rows, report.pixel_width,
                                             report.pixel_height});
    if (area.pixel_width == 0) return report;
    report.cell_width = area.pixel_width / kernel.columns;
    report.cell_height = area.pixel_height / kernel.rows;
    return report;
}

std::string cursor_to(int column, int row)
{
    char sequence[32];
    const int length = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row + 1, column + 1);
    return std::string(sequence, static_cast<std::size_t>(length));
}
