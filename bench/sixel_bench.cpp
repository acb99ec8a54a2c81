// The terminal's sixel encoding in a warm loop: the same picture encoded
// over and over at the size of a terminal's text area, as the display
// draws it once a drawing. Two pictures: 256 colours scattered (every
// colour in every band, the worst case) and a diagonal gradient (long
// runs, a few colours a band). What a user meets, once, is in the
// start-up benchmark's terminal figures.
//
//   tgview_sixel_bench [benchmark options]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "terminal/backend.h"
#include "tests/support/gif_writer.h"

namespace {

IndexedPicture with_colours(IndexedPicture picture)
{
    for (std::size_t i = 0; i < picture.colours.size(); ++i) picture.colours[i] = static_cast<std::uint8_t>(i * 37);
    return picture;
}

IndexedPicture scattered()
{
    const gif_writer::Image image = gif_writer::scattered_full_image();
    IndexedPicture picture;
    std::copy(image.pixels.begin(), image.pixels.end(), picture.pixels.begin());
    return with_colours(picture);
}

IndexedPicture gradient()
{
    IndexedPicture picture;
    for (int y = 0; y < FRAME_HEIGHT; ++y)
        for (int x = 0; x < FRAME_WIDTH; ++x)
            picture.pixels[static_cast<std::size_t>(y * FRAME_WIDTH + x)] = static_cast<std::uint8_t>((x + y) / 2);
    return with_colours(picture);
}

// A text area of `columns` x `rows` cells of 6x13 pixels (xterm's).
void encode(benchmark::State& state, const IndexedPicture& picture)
{
    const int columns = static_cast<int>(state.range(0));
    const int rows = static_cast<int>(state.range(1));
    const PixelLayout layout = fit_pixels({columns, rows, columns * 6, rows * 13}, 1);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string sixels = encode_sixels(picture, layout);
        bytes = sixels.size();
        benchmark::DoNotOptimize(sixels.data());
    }
    state.counters["image_pixels"] = layout.image_width * layout.image_height;
    state.counters["bytes"] = static_cast<double>(bytes);
}

const IndexedPicture SCATTERED = scattered();
const IndexedPicture GRADIENT = gradient();

void BM_SixelsScattered(benchmark::State& state) { encode(state, SCATTERED); }
void BM_SixelsGradient(benchmark::State& state) { encode(state, GRADIENT); }

BENCHMARK(BM_SixelsScattered)->Args({100, 40})->Args({320, 90})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixelsGradient)->Args({100, 40})->Args({320, 90})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
