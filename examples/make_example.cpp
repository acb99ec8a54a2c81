// Makes the example picture examples/mandelbrot.gif: the Mandelbrot set on
// a 320x200 screen of 256 colours, drawn for a 4:3 monitor (each pixel 1.2
// times as tall as it is wide), stored as one interlaced image with its own
// local colour map over a grey global map that the local one replaces.
//
// All arithmetic is in integers, so the file is the same on every machine.
//
//   cmake --build BUILD --target make_example
//   BUILD/tests/make_example examples/mandelbrot.gif
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "tests/support/gif_writer.h"

namespace {

using gif_writer::Bytes;
using gif_writer::Colour;

constexpr int WIDTH = 320;
constexpr int HEIGHT = 200;
constexpr int MAX_ITERATIONS = 255;
// Fixed point with 24 fraction bits.
constexpr int FRACTION_BITS = 24;
constexpr std::int64_t ONE = std::int64_t{1} << FRACTION_BITS;
// The view: x from -2.36 in steps of 0.01, y from -1.2 in steps of 0.012.
constexpr std::int64_t LEFT = -236 * ONE / 100;
constexpr std::int64_t TOP = -12 * ONE / 10;
constexpr std::int64_t STEP_ACROSS = ONE / 100;
constexpr std::int64_t STEP_DOWN = 12 * ONE / 1000;

// Iterations until z escapes the circle of radius 2, or 0 inside the set.
int escape_count(std::int64_t cx, std::int64_t cy)
{
    std::int64_t x = 0, y = 0;
    for (int n = 1; n <= MAX_ITERATIONS; ++n) {
        const std::int64_t xx = (x * x) >> FRACTION_BITS;
        const std::int64_t yy = (y * y) >> FRACTION_BITS;
        if (xx + yy > 4 * ONE) return n;
        y = ((2 * x * y) >> FRACTION_BITS) + cy;
        x = xx - yy + cx;
    }
    return 0;
}

Bytes render()
{
    Bytes pixels;
    for (int row = 0; row < HEIGHT; ++row)
        for (int column = 0; column < WIDTH; ++column)
            pixels.push_back(static_cast<std::uint8_t>(
                escape_count(LEFT + column * STEP_ACROSS, TOP + row * STEP_DOWN)));
    return pixels;
}

// Index 0 (inside the set) is black; 1 to 255 run through a cycle of
// gradients, faster near the set's edge where the counts crowd.
std::vector<Colour> fractal_palette()
{
    static const Colour STOPS[] = {{0, 7, 100}, {32, 107, 203}, {237, 255, 255}, {255, 170, 0}, {100, 2, 0}};
    constexpr int STOP_COUNT = sizeof STOPS / sizeof STOPS[0];
    constexpr int SPAN = 12;  // entries from one stop to the next
    std::vector<Colour> colours{{0, 0, 0}};
    for (int i = 1; i < 256; ++i) {
        const int at = (i - 1) % (SPAN * STOP_COUNT);
        const Colour& from = STOPS[at / SPAN];
        const Colour& to = STOPS[(at / SPAN + 1) % STOP_COUNT];
        const int t = at % SPAN;
        auto mix = [t](int a, int b) { return static_cast<std::uint8_t>(a + (b - a) * t / SPAN); };
        colours.push_back({mix(from.red, to.red), mix(from.green, to.green), mix(from.blue, to.blue)});
    }
    return colours;
}

std::vector<Colour> grey_ramp()
{
    std::vector<Colour> colours;
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        colours.push_back({v, v, v});
    }
    return colours;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.gif\n", argv[0]);
        return 2;
    }
    gif_writer::Image image;
    image.width = WIDTH;
    image.height = HEIGHT;
    image.interlaced = true;
    image.local_map = fractal_palette();
    image.pixels = render();
    const Bytes file = gif_writer::GifBuilder(WIDTH, HEIGHT, "87a").global_map(grey_ramp()).image(image).trailer().bytes();

    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return out ? 0 : 1;
}
