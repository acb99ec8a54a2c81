// The picture in the terminal's own pixels, encoded here rather than by
// libchafa so that nothing is quantised or smoothed: sixel with one colour
// register per palette entry, and kitty's raw 24-bit graphics.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "terminal/backend.h"

namespace {

constexpr int SIXEL_BAND = 6;
// A sixel character is this plus its six bits, top row lowest.
constexpr char SIXEL_ZERO = '?';
constexpr std::size_t RGB_BYTES = 3;
// A kitty graphics command carries at most this much of its data.
constexpr std::size_t KITTY_CHUNK = 4096;
constexpr std::string_view STRING_END = "\x1b\\";

// Which frame row or column each screen row or column of the picture
// shows, by nearest neighbour: frame pixel i covers the screen pixels s
// with s * frame / screen == i, a whole block of them.
std::vector<int> source_of(int screen, int frame)
{
    std::vector<int> out(static_cast<std::size_t>(screen));
    for (int s = 0; s < screen; ++s) out[static_cast<std::size_t>(s)] = s * frame / screen;
    return out;
}

// How many screen columns each frame column covers (0 where the picture
// is narrower than the frame and the column is left out).
std::vector<int> block_widths(int screen)
{
    std::vector<int> out(FRAME_WIDTH, 0);
    for (int source : source_of(screen, FRAME_WIDTH)) ++out[static_cast<std::size_t>(source)];
    return out;
}

// One run of a sixel character, with the repeat introducer where shorter.
void append_run(std::string& out, char sixel, int count)
{
    if (count > 3) {
        out += '!';
        out += std::to_string(count);
        out += sixel;
    } else {
        out.append(static_cast<std::size_t>(count), sixel);
    }
}

// The ways terminals read a register's percent back into 8 bits.
int rounded(int percent)
{
    return (percent * 255 + 50) / 100;
}

int top_byte(int percent)  // xterm's
{
    return (percent * 65535 / 100) >> 8;
}

int truncated(int percent)
{
    return percent * 255 / 100;
}

// What giving `component` as `percent` costs, least first: for a
// truncating terminal, how far its reading is off; then whether any
// reading is off by more than 1; then how far the percent is from the
// exact one.
int percent_cost(int component, int percent, PercentReading reading)
{
    const int usual = std::max(std::abs(rounded(percent) - component), std::abs(top_byte(percent) - component));
    const int own = reading == PercentReading::TRUNCATED ? std::abs(truncated(percent) - component) : 0;
    constexpr int OWN_WEIGHT = 1'000'000;
    constexpr int OFF_BY_MORE = 1000;
    return own * OWN_WEIGHT + (std::max(usual, own) > 1 ? OFF_BY_MORE : 0) +
           std::abs(percent * 255 - component * 100);
}

// A colour register per palette entry in use.
std::string colour_registers(const IndexedPicture& picture, PercentReading percents)
{
    std::array<bool, PALETTE_SIZE> used{};
    for (std::uint8_t index : picture.pixels) used[index] = true;
    std::string out;
    for (std::size_t i = 0; i < PALETTE_SIZE; ++i) {
        if (!used[i]) continue;
        out += '#' + std::to_string(i) + ";2";
        for (std::size_t c = 0; c < RGB_BYTES; ++c)
            out += ';' + std::to_string(sixel_percent(picture.colours[i * RGB_BYTES + c], percents));
    }
    return out;
}

// One band of six screen rows, given the frame row each shows (-1 for
// none): for each colour in it, its line of sixels, run-length coded.
class SixelBand {
public:
    SixelBand(const IndexedPicture& picture, const std::vector<int>& widths, int offset_x)
        : picture_(picture), widths_(widths), offset_x_(offset_x)
    {
    }

    void encode(const std::array<int, SIXEL_BAND>& rows, std::string& out)
    {
        std::array<bool, PALETTE_SIZE> seen{};
        bool first = true;
        for (int row : rows) {
            if (row < 0) continue;
            for (int x = 0; x < FRAME_WIDTH; ++x) {
                const std::uint8_t index = pixel(row, x);
                if (seen[index] || widths_[static_cast<std::size_t>(x)] == 0) continue;
                seen[index] = true;
                if (!first) out += '$';
                first = false;
                colour_line(rows, index, out);
            }
        }
    }

private:
    std::uint8_t pixel(int row, int x) const
    {
        return picture_.pixels[static_cast<std::size_t>(row * FRAME_WIDTH + x)];
    }

    void colour_line(const std::array<int, SIXEL_BAND>& rows, std::uint8_t index, std::string& out) const
    {
        out += '#' + std::to_string(index);
        char run_sixel = SIXEL_ZERO;
        int run = offset_x_;
        for (int x = 0; x < FRAME_WIDTH; ++x) {
            const int width = widths_[static_cast<std::size_t>(x)];
            if (width == 0) continue;
            int bits = 0;
            for (int k = 0; k < SIXEL_BAND; ++k)
                if (rows[static_cast<std::size_t>(k)] >= 0 && pixel(rows[static_cast<std::size_t>(k)], x) == index)
                    bits |= 1 << k;
            const char sixel = static_cast<char>(SIXEL_ZERO + bits);
            if (sixel != run_sixel) {
                append_run(out, run_sixel, run);
                run_sixel = sixel;
                run = 0;
            }
            run += width;
        }
        if (run_sixel != SIXEL_ZERO) append_run(out, run_sixel, run);
    }

    const IndexedPicture& picture_;
    const std::vector<int>& widths_;
    int offset_x_;
};

const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const std::uint32_t group = static_cast<std::uint32_t>(bytes[i] << 16) |
                                    (left > 1 ? static_cast<std::uint32_t>(bytes[i + 1] << 8) : 0u) |
                                    (left > 2 ? bytes[i + 2] : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= left ? BASE64[(group >> (18 - 6 * k)) & 0x3f] : '=';
    }
    return out;
}

// The picture at its size on the screen, three bytes a pixel.
std::vector<std::uint8_t> scaled_rgb(const IndexedPicture& picture, const PixelLayout& layout)
{
    const std::vector<int> columns = source_of(layout.image_width, FRAME_WIDTH);
    const std::vector<int> rows = source_of(layout.image_height, FRAME_HEIGHT);
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(layout.image_width) * static_cast<std::size_t>(layout.image_height) *
                RGB_BYTES);
    for (int row : rows)
        for (int column : columns) {
            const std::size_t index = picture.pixels[static_cast<std::size_t>(row * FRAME_WIDTH + column)];
            const std::uint8_t* colour = &picture.colours[index * RGB_BYTES];
            out.insert(out.end(), colour, colour + RGB_BYTES);
        }
    return out;
}

// A layout as fit_pixels makes them: the picture and its place in bounds.
bool drawable(const PixelLayout& layout)
{
    const auto within = [](int value, int least) { return value >= least && value <= MOST_PIXELS; };
    return within(layout.image_width, 1) && within(layout.image_height, 1) &&
           within(layout.offset_x, 0) && within(layout.offset_y, 0);
}

}  // namespace

// The nearest percents, and two on either side: the truncating reading's
// best is the nearest or the next, and one that suits all is never
// further off.
int sixel_percent(int component, PercentReading reading)
{
    const int nearest = (component * 100 + 127) / 255;
    int best = std::max(0, nearest - 2);
    for (int p = best + 1; p <= std::min(100, nearest + 2); ++p)
        if (percent_cost(component, p, reading) < percent_cost(component, best, reading)) best = p;
    return best;
}

std::string encode_sixels(const IndexedPicture& picture, const PixelLayout& layout, PercentReading percents)
{
    const int height = layout.offset_y + layout.image_height;
    return encode_sixel_rows(picture, layout, 0, 0, height, percents);
}

std::string encode_sixel_rows(const IndexedPicture& picture, const PixelLayout& layout, int origin,
                              int first, int end, PercentReading percents)
{
    if (!drawable(layout)) return {};
    if (origin < 0 || first < origin || end < first || end > layout.offset_y + layout.image_height)
        return {};
    const int width = layout.offset_x + layout.image_width;
    const int height = end - origin;
    std::string out = "\x1bP0;1;0q\"1;1;" + std::to_string(width) + ";" + std::to_string(height);
    out += colour_registers(picture, percents);
    const std::vector<int> widths = block_widths(layout.image_width);
    const std::vector<int> rows = source_of(layout.image_height, FRAME_HEIGHT);
    SixelBand band(picture, widths, layout.offset_x);
    for (int top = origin; top < end; top += SIXEL_BAND) {
        std::array<int, SIXEL_BAND> band_rows;
        for (int k = 0; k < SIXEL_BAND; ++k) {
            const int y = top + k - layout.offset_y;
            const bool shown = top + k >= first && top + k < end && y >= 0 && y < layout.image_height;
            band_rows[static_cast<std::size_t>(k)] = shown ? rows[static_cast<std::size_t>(y)] : -1;
        }
        if (top > origin) out += '-';
        band.encode(band_rows, out);
    }
    out += STRING_END;
    return out;
}

std::string encode_kitty(const IndexedPicture& picture, const PixelLayout& layout)
{
    if (!drawable(layout)) return {};
    const std::string data = base64(scaled_rgb(picture, layout));
    std::string out = "\x1b_Ga=T,f=24,s=" + std::to_string(layout.image_width) +
                      ",v=" + std::to_string(layout.image_height) +
                      ",X=" + std::to_string(layout.offset_x) + ",Y=" + std::to_string(layout.offset_y) +
                      ",C=1,q=2,";
    for (std::size_t at = 0; at < data.size() || at == 0; at += KITTY_CHUNK) {
        if (at > 0) out += "\x1b_G";
        out += at + KITTY_CHUNK < data.size() ? "m=1;" : "m=0;";
        out.append(data, at, KITTY_CHUNK);
        out += STRING_END;
    }
    return out;
}
