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
// none): for each colour in it, in the order first met (row by row, left
// to right), its line of sixels, run-length coded from the left edge to
// its last column.
class SixelBand {
public:
    SixelBand(const IndexedPicture& picture, const std::vector<int>& widths, int offset_x)
        : picture_(picture), widths_(widths), lead_(FRAME_WIDTH + 1),
          bits_(PALETTE_SIZE * static_cast<std::size_t>(FRAME_WIDTH), 0)
    {
        lead_[0] = offset_x;
        for (int x = 0; x < FRAME_WIDTH; ++x) lead_[at(x) + 1] = lead_[at(x)] + widths_[at(x)];
    }

    void encode(const std::array<int, SIXEL_BAND>& rows, std::string& out)
    {
        gather(rows);
        for (std::size_t i = 0; i < colours_.size(); ++i) {
            if (i > 0) out += '$';
            colour_line(colours_[i], out);
        }
        for (std::uint8_t index : colours_) clear(index);
        colours_.clear();
    }

private:
    static std::size_t at(int x) { return static_cast<std::size_t>(x); }

    // Each shown column's six bits for each colour, and where each colour
    // is first and last.
    void gather(const std::array<int, SIXEL_BAND>& rows)
    {
        for (int k = 0; k < SIXEL_BAND; ++k) {
            const int row = rows[at(k)];
            if (row < 0) continue;
            const std::uint8_t* line = &picture_.pixels[at(row * FRAME_WIDTH)];
            for (int x = 0; x < FRAME_WIDTH; ++x) {
                if (widths_[at(x)] == 0) continue;
                const std::uint8_t index = line[x];
                Span& span = spans_[index];
                if (span.last < 0) colours_.push_back(index);
                span.first = std::min(span.first, x);
                span.last = std::max(span.last, x);
                column_bits(index)[x] |= static_cast<std::uint8_t>(1 << k);
            }
        }
    }

    void colour_line(std::uint8_t index, std::string& out) const
    {
        out += '#' + std::to_string(index);
        const Span& span = spans_[index];
        const std::uint8_t* bits = column_bits(index);
        // Nothing of this colour left of its first column.
        char run_sixel = SIXEL_ZERO;
        int run = lead_[at(span.first)];
        for (int x = span.first; x <= span.last; ++x) {
            const int width = widths_[at(x)];
            if (width == 0) continue;
            const char sixel = static_cast<char>(SIXEL_ZERO + bits[x]);
            if (sixel != run_sixel) {
                append_run(out, run_sixel, run);
                run_sixel = sixel;
                run = 0;
            }
            run += width;
        }
        append_run(out, run_sixel, run);
    }

    void clear(std::uint8_t index)
    {
        Span& span = spans_[index];
        std::uint8_t* bits = column_bits(index);
        std::fill(bits + span.first, bits + span.last + 1, std::uint8_t{0});
        span = Span{};
    }

    std::uint8_t* column_bits(std::uint8_t index) { return &bits_[index * at(FRAME_WIDTH)]; }
    const std::uint8_t* column_bits(std::uint8_t index) const { return &bits_[index * at(FRAME_WIDTH)]; }

    struct Span {  // none yet: first past the last column, last before the first
        int first = FRAME_WIDTH;
        int last = -1;
    };

    const IndexedPicture& picture_;
    const std::vector<int>& widths_;
    std::vector<int> lead_;                   // screen columns left of each frame column
    std::vector<std::uint8_t> bits_;          // a colour's six bits in each frame column
    std::array<Span, PALETTE_SIZE> spans_{};  // where each colour is in the band
    std::vector<std::uint8_t> colours_;       // the band's colours, in the order first met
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
