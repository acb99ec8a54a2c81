// The layout of a GIF file as the conformance table needs it, read by a
// walk over its blocks that skips all image data: the screen, each image's
// rectangle with the colour map in force for it, and the palette that the
// file's colour maps leave when it ends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace suite {

struct Rgb {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
    bool operator==(const Rgb&) const = default;
};

struct ImageLayout {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<Rgb> map;  // its local map, else the global map
};

struct GifLayout {
    int width = 0;
    int height = 0;
    std::vector<ImageLayout> images;  // in file order
    // All 0 at first; every colour map writes its entries from 0 upward.
    std::array<Rgb, 256> final_palette{};
};

// Walks the blocks up to the trailer or the end of the file; nullopt when
// the file has no header or ends inside an image's descriptor or map.
std::optional<GifLayout> read_layout(const std::vector<std::uint8_t>& gif);

}  // namespace suite
