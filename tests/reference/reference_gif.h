// A plain reading of a whole GIF file, as the viewer reads it, for the
// tests and fuzzers to hold read_gif to: the header and screen, the colour
// maps, the blocks (extensions skipped, stray bytes between blocks skipped,
// images decoded by the reference decoder and placed in plain or
// interlaced row order, pixels beyond the image dropped), up to the trailer
// or the end of the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace reference {

constexpr int SCREEN_WIDTH = 320;
constexpr int SCREEN_HEIGHT = 200;

struct Picture {
    // The viewer refuses the file (status 1, nothing shown); otherwise it
    // shows `frame` with `red`, `green` and `blue` as its palette.
    bool refused = false;
    std::array<std::uint8_t, SCREEN_WIDTH * SCREEN_HEIGHT> frame{};
    std::array<std::uint8_t, 256> red{};
    std::array<std::uint8_t, 256> green{};
    std::array<std::uint8_t, 256> blue{};
    // Where each image's data (its root size byte) starts in the file, for
    // every image whose data was decoded, in file order.
    std::vector<std::size_t> image_data;
};

// Reads the file's bytes into `picture` (which is overwritten whole).
void read_gif(const std::uint8_t* file, std::size_t size, Picture& picture);

}  // namespace reference
