// Captures read and compared.
#include "tests/vm/screen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vm {

namespace {

// The shift binds tighter than the mask, so shift 8 takes 0x34 from 0x00123456. The result is a
// signed int so that two components can be subtracted either way round.
int component(std::uint32_t pixel, unsigned shift) { return static_cast<int>(pixel >> shift & 0xffu); }

// The next number of a PPM header, past white space.
int header_number(const std::string& data, std::size_t& at)
{
    while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
    std::size_t used = 0;
    // At most 12 characters are handed over, which keeps the copy small, and `used` tells how far
    // to move on. Where no digits stand there, or the data has ended, stoi throws.
    const int value = std::stoi(data.substr(at, 12), &used);
    at += used;
    return value;
}

}  // namespace

Screen read_ppm(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (data.rfind("P6", 0) != 0) throw std::runtime_error(path + " is no binary PPM");
    std::size_t at = 2;
    Screen screen;
    screen.width = header_number(data, at);
    screen.height = header_number(data, at);
    if (header_number(data, at) != 255) throw std::runtime_error(path + " is not of 8-bit components");
    // Exactly one white space byte ends the header. Skipping more, as header_number does, could
    // swallow first pixel bytes that happen to have a white space value.
    ++at;
    const std::size_t count = static_cast<std::size_t>(screen.width) * static_cast<std::size_t>(screen.height);
    // Checked before the loop below, which reads three bytes for each pixel without looking at the
    // end. Bytes past the last pixel are ignored.
    if (data.size() < at + count * 3) throw std::runtime_error(path + " is short");
    screen.pixels.resize(count);
    const auto* rgb = reinterpret_cast<const unsigned char*>(data.data() + at);
    for (std::size_t i = 0; i < count; ++i, rgb += 3)
        screen.pixels[i] = std::uint32_t{rgb[0]} << 16u | std::uint32_t{rgb[1]} << 8u | rgb[2];
    return screen;
}

void write_ppm(const std::string& path, const Screen& screen)
{
    std::ofstream file(path, std::ios::binary);
    file << "P6\n" << screen.width << ' ' << screen.height << "\n255\n";
    for (const std::uint32_t pixel : screen.pixels) {
        // Each cast keeps the low eight bits, so the unused top byte of a pixel is never written.
        const char rgb[3] = {static_cast<char>(pixel >> 16u), static_cast<char>(pixel >> 8u), static_cast<char>(pixel)};
        file.write(rgb, 3);
    }
}

Difference compare(const Screen& got, const Screen& want, int tolerance)
{
    if (got.width != want.width || got.height != want.height)
        return {static_cast<long>(want.pixels.size()),
                "the screen is " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", not " +
                    std::to_string(want.width) + "x" + std::to_string(want.height)};
    Difference difference;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            const std::uint32_t a = got.at(x, y), b = want.at(x, y);
            int worst = 0;
            // The largest gap of the three components decides, not their sum: 0x102030 against
            // 0x102233 gives gaps of 3, 2 and 0, so the pixel counts at tolerance 2 but not at 3.
            for (unsigned shift : {0u, 8u, 16u}) worst = std::max(worst, std::abs(component(a, shift) - component(b, shift)));
            if (worst <= tolerance) continue;
            // Every differing pixel is counted, but only the first in row order has its text made.
            if (difference.count++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "(%d,%d) is %06x, not %06x", x, y, a, b);
                difference.first = text;
            }
        }
    return difference;
}

double black_share(const Screen& screen)
{
    const auto black = std::count_if(screen.pixels.begin(), screen.pixels.end(), [](std::uint32_t pixel) {
        return component(pixel, 0) <= 24 && component(pixel, 8) <= 24 && component(pixel, 16) <= 24;
    });
    // An empty screen gives 0 here, where the division would be 0 by 0.
    return screen.pixels.empty() ? 0 : static_cast<double>(black) / static_cast<double>(screen.pixels.size());
}

}  // namespace vm
