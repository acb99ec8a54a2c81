// The decoder's two ways through a picture -- copying strings that stand in
// the output already, and the bounded walk through the code table -- give
// the same frames for ordinary data, placed plain or interlaced, with the
// image anywhere on the screen.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lzw/lzw.h"
#include "tests/support/forced_fallback.h"
#include "tests/support/gif_writer.h"
#include "tests/support/run_gif.h"

using gif_writer::Bytes;
using gif_writer::Image;

namespace {

// One picture: where it lies on the 320x200 screen, what its pixels look like and how it is
// encoded.
struct PathCase {
    const char* name;
    int left, top, width, height;
    int bits;        // of the pixel values
    int run_length;  // pixels per run of one value; 1 for noise
    bool interlaced = false;
    bool clear_when_full = true;
};

// Pixels in rows from the top, the same on each run because the seed is fixed. A new value is
// drawn every run_length pixels, though two neighbouring runs may draw the same one.
Bytes pixels_for(const PathCase& c)
{
    Bytes pixels;
    std::uint32_t state = 12345;
    int value = 0;
    for (int i = 0; i < c.width * c.height; ++i) {
        if (i % c.run_length == 0) {
            state = state * 1103515245u + 12345u;
            // The high bits are used because the low bits of such a generator repeat after short
            // periods.
            value = static_cast<int>(state >> 16);
        }
        // Keeps the value inside the palette: with 4 bits, 0 to 15.
        pixels.push_back(static_cast<std::uint8_t>(value & ((1 << c.bits) - 1)));
    }
    return pixels;
}

// Both ways are held against a frame built straight from the pixels, not against each other, so an
// error they share shows too.
TEST(DecodePaths, CopyingAndWalkingGiveTheSameFrames)
{
    // A run length of 64000 is the whole 320x200 screen, hence one colour; 700 makes runs that
    // cross row ends.
    const PathCase cases[] = {
        {"whole screen, 256-colour noise", 0, 0, 320, 200, 8, 1},
        {"whole screen, long runs of two colours", 0, 0, 320, 200, 1, 700},
        {"whole screen, one colour", 0, 0, 320, 200, 1, 64000},
        {"rows of the full width, ending above the bottom", 0, 7, 320, 101, 4, 5},
        {"a rectangle inside the screen", 13, 21, 97, 61, 4, 3},
        {"interlaced rectangle", 5, 3, 200, 150, 8, 2, true},
        {"interlaced, all rows", 0, 0, 320, 200, 2, 40, true},
        {"one pixel", 319, 199, 1, 1, 1, 1},
        {"one row", 3, 9, 250, 1, 8, 1},
        {"full table with no clear code", 0, 0, 320, 200, 8, 1, false, false},
        {"two-colour root size", 0, 0, 16, 16, 1, 3},
    };
    for (const PathCase& c : cases) {
        Image image;
        image.left = c.left;
        image.top = c.top;
        image.width = c.width;
        image.height = c.height;
        image.interlaced = c.interlaced;
        image.pixels = pixels_for(c);
        // The decoder refuses root size 1, so the bit count of a two-colour picture cannot be used
        // as it is.
        image.root_size = gif_writer::root_size_for_bits(c.bits);
        image.encode.clear_when_full = c.clear_when_full;
        const Bytes file = gif_writer::GifBuilder(320, 200)
                               .global_map(gif_writer::test_palette(1 << c.bits))
                               .image(image)
                               .trailer()
                               .bytes();
        // Starts at 0, so pixels outside the image's rectangle must come out as 0. Interlaced
        // images are expected in plain row order as well.
        FrameBuffer want{};
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                want.pixels[static_cast<std::size_t>((c.top + y) * FRAME_WIDTH + c.left + x)] =
                    image.pixels[static_cast<std::size_t>(y * c.width + x)];
        for (const bool walk : {false, true}) {
            // Has to be a named object, so that it lives until the run below is over.
            const ForcedFallback fallback(walk);
            const GifRun run = run_read_gif(file);
            // Without a shown frame there is nothing to compare, so this ends the test; a wrong
            // frame lets the other cases go on.
            ASSERT_TRUE(run.shown && !run.ended) << c.name << run.output;
            EXPECT_TRUE(run.frame.pixels == want.pixels) << c.name << (walk ? ", walked" : ", copied");
        }
    }
}

}  // namespace
