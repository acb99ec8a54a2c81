// A sixel image read back the way a terminal reads it, for the tests of
// the pixel encodings.
#pragma once

#include <array>
#include <cctype>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sixel_test {

// Turns sixel text back into a grid of colour register numbers, so that a test can compare pixels.
// decode_sixels finds the introducer, sizes the grid from the raster attributes, then walks the
// data byte by byte, with number_at reading each decimal and moving the shared position past it.
// Pixels no sixel sets keep NONE. Malformed or truncated data throws std::runtime_error, so a
// partial image is not returned.
inline constexpr int NONE = -1;

struct SixelImage {
    int width = 0;   // from the raster attributes
    int height = 0;
    std::map<int, std::array<int, 3>> registers;  // percent components
    std::vector<std::vector<int>> pixels;         // register, NONE where not drawn
};

// Leaves `at` on the first non-digit: "12;5" read from 0 gives 12 and leaves `at` at 2. Without a
// digit there it returns 0 and does not move.
inline int number_at(const std::string& text, std::size_t& at)
{
    std::size_t end = at;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    const int value = std::atoi(text.substr(at, end - at).c_str());
    at = end;
    return value;
}

// Reads the sixel image of a drawing the way a terminal would.
inline SixelImage decode_sixels(const std::string& text)
{
    SixelImage image;
    const std::size_t start = text.find("\x1bP0;1;0q\"1;1;");
    if (start == std::string::npos) throw std::runtime_error("no sixel introducer with 1:1 raster");
    std::size_t at = start + std::string_view("\x1bP0;1;0q\"1;1;").size();
    image.width = number_at(text, at);
    ++at;
    image.height = number_at(text, at);
    image.pixels.assign(static_cast<std::size_t>(image.height), std::vector<int>(static_cast<std::size_t>(image.width), NONE));
    int colour = 0, x = 0, band = 0;
    // Bit 0 is the top row of the band: '~' minus '?' is 63, all six rows, while '?' gives 0 and
    // only moves x. Bounds are checked for set bits alone.
    auto put = [&](char sixel, int count) {
        for (int k = 0; k < 6; ++k)
            if ((sixel - '?') & (1 << k))
                for (int i = 0; i < count; ++i) {
                    const int y = band + k;
                    if (y >= image.height || x + i >= image.width) throw std::runtime_error("sixel outside the raster");
                    image.pixels[static_cast<std::size_t>(y)][static_cast<std::size_t>(x + i)] = colour;
                }
        x += count;
    };
    while (at < text.size()) {
        const char c = text[at];
        if (c == '\x1b') {
            if (text.compare(at, 2, "\x1b\\") != 0) throw std::runtime_error("unterminated sixel");
            return image;
        }
        ++at;
        if (c == '#') {
            colour = number_at(text, at);
            if (at < text.size() && text[at] == ';') {
                // "#5;2;100;0;0" defines register 5 and also selects it; a plain "#5" only
                // selects.
                ++at;
                if (number_at(text, at) != 2) throw std::runtime_error("not an RGB register");
                std::array<int, 3> rgb{};
                for (int& component : rgb) {
                    ++at;
                    component = number_at(text, at);
                }
                image.registers[colour] = rgb;
            }
        } else if (c == '!') {
            const int count = number_at(text, at);
            put(text[at++], count);
        } else if (c == '$') {
            // Back to the left edge of the same band, so another colour can fill pixels there.
            x = 0;
        } else if (c == '-') {
            x = 0;
            band += 6;
        } else if (c >= '?' && c <= '~') {
            put(c, 1);
        } else {
            throw std::runtime_error(std::string("unexpected byte in sixel data: ") + c);
        }
    }
    throw std::runtime_error("sixel data cut short");
}

}  // namespace sixel_test
