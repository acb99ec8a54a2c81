// The machine's screen as captured, and how it is held to a picture and to
// an earlier capture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>


namespace vm {

struct Screen {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, rows top first
    std::uint32_t at(int x, int y) const
    {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
    bool operator==(const Screen&) const = default;
};

// A binary PPM (P6, 8-bit) read into a Screen; throws where it is not one.
Screen read_ppm(const std::string& path);
// A PNG-ready copy: the screen written as a binary PPM.
void write_ppm(const std::string& path, const Screen& screen);

// How many pixels differ between two captures of one size (all of them
// where the sizes differ), and where the first one is.
struct Difference {
    long count = 0;
    std::string first;
};
Difference compare(const Screen& got, const Screen& want, int tolerance = 0);

// The share of a screen's pixels that are black (no component above 24).
double black_share(const Screen& screen);

// A screen drawn from the frame and its colours by one rule for each pixel.
template <typename Rule>
Screen drawn_by(int width, int height, Rule rule)
{
    Screen screen{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) screen.pixels[static_cast<std::size_t>(y * width + x)] = rule(x, y);
    return screen;
}

}  // namespace vm
