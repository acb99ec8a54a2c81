// read_gif in-process, with the display replaced by a recorder: placement,
// interlacing, colour maps, the block walk and the ways a file is refused.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/gif_writer.h"
#include "tests/support/run_gif.h"

using gif_writer::Bytes;
using gif_writer::Colour;
using gif_writer::GifBuilder;
using gif_writer::Image;

namespace {

Image solid(int left, int top, int width, int height, std::uint8_t index)
{
    Image image;
    image.left = left;
    image.top = top;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), index);
    return image;
}

std::uint8_t at(const GifRun& run, int x, int y)
{
    return run.frame.pixels[static_cast<std::size_t>(y * FRAME_WIDTH + x)];
}

// The first frame pixel that differs from `want`, as a message.
std::string first_difference(const GifRun& run, const std::vector<std::uint8_t>& want)
{
    for (std::size_t i = 0; i < want.size(); ++i)
        if (run.frame.pixels[i] != want[i])
            return "pixel (" + std::to_string(i % FRAME_WIDTH) + ", " + std::to_string(i / FRAME_WIDTH) +
                   "): have " + std::to_string(run.frame.pixels[i]) + ", want " + std::to_string(want[i]);
    return "";
}

struct PlacementCase {
    const char* name;
    int screen_width, screen_height;
    int left, top, width, height;
    bool interlaced;
};

TEST(ReadGif, ImagesLandAtTheirPlace)
{
    const PlacementCase cases[] = {
        {"full screen", 320, 200, 0, 0, 320, 200, false},
        {"full screen, interlaced", 320, 200, 0, 0, 320, 200, true},
        {"inside a smaller screen", 100, 60, 10, 20, 30, 17, false},
        {"interlaced, odd height", 100, 60, 3, 5, 7, 13, true},
        {"one pixel at the far corner", 320, 200, 319, 199, 1, 1, true},
        {"one row", 320, 200, 0, 100, 320, 1, true},
        {"one column", 320, 200, 200, 0, 1, 200, true},
        // Rows of the frame's width follow one another as stored, except
        // interlaced ones from the third row on: the reader decodes those
        // straight into the frame, the rest through a row buffer.
        {"320 wide, one row", 320, 200, 0, 10, 320, 1, false},
        {"320 wide, two rows", 320, 200, 0, 10, 320, 2, false},
        {"320 wide, two rows, interlaced", 320, 200, 0, 10, 320, 2, true},
        {"320 wide, three rows", 320, 200, 0, 10, 320, 3, false},
        {"320 wide, three rows, interlaced", 320, 200, 0, 10, 320, 3, true},
        {"320 wide, four rows", 320, 200, 0, 196, 320, 4, false},
        {"320 wide, four rows, interlaced", 320, 200, 0, 196, 320, 4, true},
        {"319 wide, three rows, interlaced", 320, 200, 1, 10, 319, 3, true},
        {"319 wide, two rows", 320, 200, 1, 10, 319, 2, false},
    };
    for (const PlacementCase& c : cases) {
        Image image = solid(c.left, c.top, c.width, c.height, 0);
        for (std::size_t i = 0; i < image.pixels.size(); ++i)
            image.pixels[i] = static_cast<std::uint8_t>(1 + i % 251);
        image.interlaced = c.interlaced;
        const GifRun run = run_read_gif(GifBuilder(c.screen_width, c.screen_height)
                                            .global_map(gif_writer::test_palette(256))
                                            .image(image)
                                            .trailer()
                                            .bytes());
        ASSERT_FALSE(run.ended) << c.name << "\n" << run.output;
        ASSERT_TRUE(run.shown) << c.name;
        std::vector<std::uint8_t> want(FRAME_SIZE, 0);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                want[static_cast<std::size_t>((c.top + y) * FRAME_WIDTH + c.left + x)] =
                    image.pixels[static_cast<std::size_t>(y * c.width + x)];
        EXPECT_EQ(first_difference(run, want), "") << c.name;
    }
}

TEST(ReadGif, InterlacedRowOrder)
{
    // Stored row k is filled with k + 1; the frame shows where each went.
    struct OrderCase {
        int height;
        std::vector<int> stored_rows;  // frame row of stored row k
    };
    const OrderCase cases[] = {
        {1, {0}},
        {2, {0, 1}},
        {5, {0, 4, 2, 1, 3}},
        {8, {0, 4, 2, 6, 1, 3, 5, 7}},
        {9, {0, 8, 4, 2, 6, 1, 3, 5, 7}},
    };
    for (const OrderCase& c : cases) {
        Image image = solid(0, 0, 3, c.height, 0);
        image.interlaced = true;
        image.raw_data = true;
        Bytes stored;
        for (int k = 0; k < c.height; ++k) stored.insert(stored.end(), 3, static_cast<std::uint8_t>(k + 1));
        image.data = {8};
        const Bytes blocks = gif_writer::sub_blocks(gif_writer::pack_codes(gif_writer::lzw_encode(stored, 8)));
        image.data.insert(image.data.end(), blocks.begin(), blocks.end());
        const GifRun run = run_read_gif(GifBuilder(3, 9).image(image).trailer().bytes());
        ASSERT_TRUE(run.shown) << run.output;
        for (int k = 0; k < c.height; ++k)
            EXPECT_EQ(at(run, 1, c.stored_rows[static_cast<std::size_t>(k)]), k + 1)
                << "height " << c.height << ", stored row " << k;
    }
}

TEST(ReadGif, LaterImagesOverwriteEarlierOnes)
{
    const GifRun run = run_read_gif(GifBuilder(20, 10)
                                        .image(solid(0, 0, 20, 10, 1))
                                        .image(solid(5, 2, 4, 3, 2))
                                        .trailer()
                                        .bytes());
    ASSERT_TRUE(run.shown);
    EXPECT_EQ(at(run, 4, 2), 1);
    EXPECT_EQ(at(run, 5, 2), 2);
    EXPECT_EQ(at(run, 8, 4), 2);
    EXPECT_EQ(at(run, 9, 4), 1);
    EXPECT_EQ(at(run, 5, 5), 1);
    EXPECT_EQ(at(run, 20, 0), 0) << "outside the screen the frame stays 0";
}

TEST(ReadGif, ShortImageDataLeavesTheRestOfItsRectangleZero)
{
    // The second image's data holds 2 of its 12 pixels: the rest of its
    // rectangle is cleared, the first image shows around it.
    Image partial = solid(1, 1, 4, 3, 3);
    partial.pixels.resize(2);
    const GifRun run = run_read_gif(GifBuilder(8, 8).image(solid(0, 0, 8, 8, 1)).image(partial).trailer().bytes());
    ASSERT_TRUE(run.shown) << run.output;
    EXPECT_EQ(at(run, 1, 1), 3);
    EXPECT_EQ(at(run, 2, 1), 3);
    EXPECT_EQ(at(run, 3, 1), 0);
    EXPECT_EQ(at(run, 4, 3), 0);
    EXPECT_EQ(at(run, 0, 1), 1);
    EXPECT_EQ(at(run, 5, 1), 1);
}

// Rows of an image in the order its pixels are stored.
std::vector<int> stored_row_order(int height, bool interlaced)
{
    Bytes rows(static_cast<std::size_t>(height));
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = static_cast<std::uint8_t>(y);
    if (interlaced) rows = gif_writer::interlace_rows(rows, 1, height);
    return std::vector<int>(rows.begin(), rows.end());
}

TEST(ReadGif, AFirstImageCutShortLeavesEverythingElseZero)
{
    // The frame starts as 0xEE here: every place the first image's pixels
    // do not reach, inside its rectangle and around it, must come out 0.
    struct Case {
        const char* name;
        int width, height;  // at (5, 3), or (0, 3) when 320 wide
        bool interlaced;
        int pixels;  // how many of them the data holds
    };
    const Case cases[] = {
        {"no pixel", 11, 9, false, 0},
        {"within the first row", 11, 9, false, 4},
        {"a row's end", 11, 9, false, 22},
        {"all but the last", 11, 9, false, 98},
        {"interlaced, first pass", 11, 9, true, 13},
        {"interlaced, third pass", 11, 9, true, 50},
        {"interlaced, a pass's end", 11, 9, true, 44},
        // Decoded straight into the frame: 320 wide, in stored order.
        {"320 wide, no pixel", 320, 3, false, 0},
        {"320 wide, within the first row", 320, 3, false, 101},
        {"320 wide, a row's end", 320, 3, false, 640},
        {"320 wide, all but the last", 320, 3, false, 959},
        {"320 wide, two rows interlaced, within the second", 320, 2, true, 333},
        {"one row, within it", 200, 1, false, 77},
        // Through the row buffer: interlaced, 320 wide, three and four rows.
        {"320 wide, three rows interlaced, second pass", 320, 3, true, 500},
        {"320 wide, four rows interlaced, last pass", 320, 4, true, 1000},
    };
    for (const Case& c : cases) {
        // The data: the first pixels in stored order, then the end code.
        const auto count = static_cast<std::size_t>(c.width * c.height);
        Bytes stored(count);
        for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<std::uint8_t>(1 + i % 7);
        const int left = c.width == FRAME_WIDTH ? 0 : 5;
        Image image = solid(left, 3, c.width, c.height, 0);
        image.interlaced = c.interlaced;
        image.raw_data = true;
        image.data = {8};
        const Bytes sent(stored.begin(), stored.begin() + c.pixels);
        const Bytes blocks = gif_writer::sub_blocks(gif_writer::pack_codes(gif_writer::lzw_encode(sent, 8)));
        image.data.insert(image.data.end(), blocks.begin(), blocks.end());
        const GifRun run = run_read_gif(GifBuilder(std::max(20, left + c.width), 14).image(image).trailer().bytes());
        ASSERT_TRUE(run.shown) << c.name << "\n" << run.output;
        std::vector<std::uint8_t> want(FRAME_SIZE, 0);
        const std::vector<int> rows = stored_row_order(c.height, c.interlaced);
        for (int k = 0; k < c.pixels; ++k) {
            const int y = rows[static_cast<std::size_t>(k / c.width)];
            want[static_cast<std::size_t>((3 + y) * FRAME_WIDTH + left + k % c.width)] =
                stored[static_cast<std::size_t>(k)];
        }
        EXPECT_EQ(first_difference(run, want), "") << c.name;
    }
}

TEST(ReadGif, PixelsBeyondTheImageAreDropped)
{
    // 3x2 image, data for 50 pixels; and a 0x0 image with data.
    Image image = solid(2, 2, 3, 2, 0);
    image.pixels.assign(50, 9);
    Image empty = solid(0, 0, 0, 0, 0);
    empty.pixels.assign(10, 8);
    const GifRun run =
        run_read_gif(GifBuilder(10, 10).image(solid(0, 0, 10, 10, 1)).image(image).image(empty).trailer().bytes());
    ASSERT_TRUE(run.shown) << run.output;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 2 && y < 4;
            ASSERT_EQ(at(run, x, y), inside ? 9 : 1) << x << "," << y;
        }
}

TEST(ReadGif, OnlyThePixelsLowEightBitsAreStored)
{
    // The first code after a clear is delivered as it is, even when it is
    // not a root code: 300 is stored as 44.
    Image image = solid(0, 0, 2, 1, 0);
    image.raw_data = true;
    image.data = {8};
    const Bytes blocks = gif_writer::sub_blocks(gif_writer::pack_codes({{256, 9}, {300, 9}, {7, 9}, {257, 9}}));
    image.data.insert(image.data.end(), blocks.begin(), blocks.end());
    const GifRun run = run_read_gif(GifBuilder(2, 1).image(image).trailer().bytes());
    ASSERT_TRUE(run.shown) << run.output;
    EXPECT_EQ(at(run, 0, 0), 44);
    EXPECT_EQ(at(run, 1, 0), 7);
}

TEST(ReadGif, ColourMaps)
{
    const std::vector<Colour> global = gif_writer::test_palette(256, 3);
    Image first = solid(0, 0, 2, 2, 5);
    Image second = solid(2, 0, 2, 2, 1);
    second.local_map = {{10, 20, 30}, {40, 50, 60}};
    const GifRun run =
        run_read_gif(GifBuilder(4, 2).global_map(global).image(first).image(second).trailer().bytes());
    ASSERT_TRUE(run.shown);
    // The local map writes entries 0 and 1 only; the picture is shown with
    // the palette the last map left.
    EXPECT_EQ(run.palette.red[0], 10);
    EXPECT_EQ(run.palette.blue[1], 60);
    for (std::size_t i = 2; i < 256; ++i) {
        ASSERT_EQ(run.palette.red[i], global[i].red) << i;
        ASSERT_EQ(run.palette.green[i], global[i].green) << i;
        ASSERT_EQ(run.palette.blue[i], global[i].blue) << i;
    }

    // No global map: 256 colours reported, palette black.
    const GifRun bare = run_read_gif(GifBuilder(4, 2).colour_bits(7).image(solid(0, 0, 4, 2, 1)).trailer().bytes());
    EXPECT_NE(bare.output.find("4 x 2 pixels, 256 colours"), std::string::npos) << bare.output;
    EXPECT_EQ(bare.palette.red, (std::array<std::uint8_t, 256>{}));

    // A small global map after a full one: the entries past it are black
    // again, not what the last file left.
    run_read_gif(GifBuilder(4, 2).global_map(global).image(first).trailer().bytes());
    const GifRun small =
        run_read_gif(GifBuilder(4, 2).global_map({{1, 2, 3}, {4, 5, 6}}).image(first).trailer().bytes());
    EXPECT_EQ(small.palette.blue[1], 6);
    for (std::size_t i = 2; i < 256; ++i) {
        ASSERT_EQ(small.palette.red[i], 0) << i;
        ASSERT_EQ(small.palette.green[i], 0) << i;
        ASSERT_EQ(small.palette.blue[i], 0) << i;
    }
}

TEST(ReadGif, BlockWalk)
{
    const Bytes stray = {0x00, 0x00, 0x55};
    const Bytes file = GifBuilder(4, 4, "87a")
                           .extension(0xF9, {{1, 2, 3, 4}})
                           .extension(0xFE, {})
                           .raw(stray)
                           .image(solid(0, 0, 4, 4, 2))
                           .trailer()
                           .raw({0x2C, 0xFF, 0xFF})  // after the trailer: never read
                           .bytes();
    const GifRun run = run_read_gif(file);
    ASSERT_FALSE(run.ended) << run.output;
    ASSERT_TRUE(run.shown);
    EXPECT_EQ(at(run, 3, 3), 2);
    EXPECT_EQ(run.output.find("GIF version other than 87a"), std::string::npos) << "87a gives no note";

    const GifRun v89 = run_read_gif(GifBuilder(4, 4, "89a").image(solid(0, 0, 4, 4, 2)).trailer().bytes());
    EXPECT_NE(v89.output.find("Note: a GIF version other than 87a"), std::string::npos);
    EXPECT_TRUE(v89.shown);
}

TEST(ReadGif, BytesAfterTheEndCodeAreNotBlocks)
{
    // The image's last sub-block carries ',' and ';' after the end code.
    Image image = solid(0, 0, 2, 2, 1);
    image.raw_data = true;
    std::vector<gif_writer::Code> codes = gif_writer::lzw_encode(image.pixels, 2);
    codes.push_back({0x3B2C, 16});
    image.data = {2};
    const Bytes blocks = gif_writer::sub_blocks(gif_writer::pack_codes(codes));
    image.data.insert(image.data.end(), blocks.begin(), blocks.end());
    const GifRun run = run_read_gif(GifBuilder(2, 4).image(image).image(solid(0, 2, 2, 2, 3)).trailer().bytes());
    ASSERT_TRUE(run.shown) << run.output;
    EXPECT_EQ(at(run, 0, 0), 1);
    EXPECT_EQ(at(run, 1, 3), 3) << "the second image was read";
}

TEST(ReadGif, AClearAfterAForwardCodeStartsAfresh)
{
    // 7 lies beyond the next free code (6) and stands for it; after the
    // clear, 6 and 7 each repeat the string before them and its first byte.
    Image image = solid(0, 0, 16, 1, 0);
    image.raw_data = true;
    image.data = {2};
    const Bytes blocks = gif_writer::sub_blocks(
        gif_writer::pack_codes({{4, 3}, {1, 3}, {7, 3}, {4, 3}, {2, 3}, {6, 3}, {7, 3}, {5, 4}}));
    image.data.insert(image.data.end(), blocks.begin(), blocks.end());
    const GifRun run = run_read_gif(GifBuilder(16, 1).global_map(gif_writer::test_palette(4)).image(image).trailer().bytes());
    ASSERT_TRUE(run.shown) << run.output;
    std::vector<std::uint8_t> want(FRAME_WIDTH, 0);
    const std::uint8_t decoded[] = {1, 1, 1, 2, 2, 2, 2, 2, 2};
    std::copy(std::begin(decoded), std::end(decoded), want.begin());
    EXPECT_EQ(first_difference(run, want), "");
}

TEST(ReadGif, EndOfFileShowsWhatWasDecoded)
{
    const Bytes after_map = GifBuilder(4, 4).global_map(gif_writer::test_palette(4)).bytes();
    const GifRun run = run_read_gif(after_map);
    EXPECT_FALSE(run.ended);
    ASSERT_TRUE(run.shown);
    EXPECT_NE(run.output.find("ends early"), std::string::npos) << run.output;
    EXPECT_EQ(run.frame.pixels, (std::array<std::uint8_t, FRAME_SIZE>{}));

    // Image data whose sub-blocks stop before the end code, then the file
    // ends: the decoded pixels are shown.
    Image image = solid(0, 0, 4, 1, 2);
    image.encode.end_code = false;
    const GifRun cut = run_read_gif(GifBuilder(4, 4).image(image).bytes());
    ASSERT_TRUE(cut.shown) << cut.output;
    EXPECT_EQ(at(cut, 3, 0), 2);
}

// Data that stops part way through a row, after strings of each kind: the
// places after the last pixel keep the 0 of the cleared rectangle, however
// far ahead the decoder wrote into the row -- in a row buffer (16 wide),
// or in the frame itself (320 wide, plain or interlaced).
TEST(ReadGif, PlacesAfterTheLastPixelStayClear)
{
    struct Case {
        const char* name;
        Bytes pixels;  // decoded into row 0 of a two-row image, then the data stops
    };
    const Case cases[] = {
        {"ends with a root", {1, 2, 3}},
        {"ends with two-byte strings", {1, 2, 1, 2, 1, 2, 1}},
        {"ends with a longer string", {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}},
        {"ends with a run", {3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
        {"a run after a longer string", {1, 2, 3, 2, 1, 2, 3, 2, 2, 2, 2, 2, 2, 2}},
    };
    struct Shape {
        int width;
        bool interlaced;
    };
    const Shape shapes[] = {{16, false}, {16, true}, {320, false}, {320, true}};
    for (const auto& [width, interlaced] : shapes) {
        for (const Case& c : cases) {
            Image image;
            image.width = width;
            image.height = 2;
            image.interlaced = interlaced;
            image.raw_data = true;
            image.data = {2};
            gif_writer::EncodeOptions options;
            options.end_code = false;
            const Bytes blocks =
                gif_writer::sub_blocks(gif_writer::pack_codes(gif_writer::lzw_encode(c.pixels, 2, options)));
            image.data.insert(image.data.end(), blocks.begin(), blocks.end());
            const GifRun run = run_read_gif(
                GifBuilder(width, 2).global_map(gif_writer::test_palette(4)).image(image).trailer().bytes());
            const std::string name =
                std::string(c.name) + ", " + std::to_string(width) + " wide" + (interlaced ? ", interlaced" : "");
            ASSERT_TRUE(run.shown) << name << "\n" << run.output;
            std::vector<std::uint8_t> want(2 * FRAME_WIDTH, 0);
            std::copy(c.pixels.begin(), c.pixels.end(), want.begin());
            EXPECT_EQ(first_difference(run, want), "") << name;
        }
    }
}

struct FailureCase {
    const char* name;
    Bytes file;
    const char* want_message;  // a part of the last line printed; "" for none
};

Bytes header_only(int width, int height, const char* version = "87a")
{
    return GifBuilder(width, height, version).bytes();
}

TEST(ReadGif, RefusedFiles)
{
    const Bytes good = GifBuilder(8, 8).global_map(gif_writer::test_palette(4)).image(solid(0, 0, 8, 8, 1)).trailer().bytes();
    Bytes lowercase = good;
    lowercase[0] = 'g';
    Image big_local = solid(0, 0, 8, 8, 1);
    big_local.local_map = gif_writer::test_palette(256);
    const Bytes with_local = GifBuilder(8, 8).image(big_local).trailer().bytes();
    Image bad_root = solid(0, 0, 8, 8, 1);
    bad_root.raw_data = true;
    bad_root.data = {1, 2, 0x44, 0x01, 0};

    const FailureCase cases[] = {
        {"empty file", {}, "Cannot read the GIF header"},
        {"12 bytes", Bytes(good.begin(), good.begin() + 12), "Cannot read the GIF header"},
        {"lower-case signature", lowercase, "not a GIF file"},
        {"screen 321 wide", header_only(321, 200), "At most 320 x 200"},
        {"screen 201 high", header_only(320, 201), "At most 320 x 200"},
        {"screen 32768 wide", header_only(32768, 10), "At most 320 x 200"},
        {"screen 65535 high", header_only(10, 65535), "At most 320 x 200"},
        {"global map cut short", Bytes(good.begin(), good.begin() + 13 + 11), "global colour map"},
        {"descriptor cut short", Bytes(good.begin(), good.begin() + 13 + 12 + 5), "image descriptor"},
        {"local map cut short", Bytes(with_local.begin(), with_local.begin() + 13 + 10 + 700), "image's colour map"},
        {"image one column too wide", GifBuilder(8, 8).image(solid(1, 0, 8, 8, 1)).trailer().bytes(), "does not fit"},
        {"image one row too high", GifBuilder(8, 8).image(solid(0, 1, 8, 8, 1)).trailer().bytes(), "does not fit"},
        {"image at left 65535", GifBuilder(8, 8).image(solid(65535, 0, 2, 1, 1)).trailer().bytes(), "does not fit"},
        {"root size 1", GifBuilder(8, 8).image(bad_root).trailer().bytes(), "cannot be decoded (error 1)"},
        {"file ends inside image data", Bytes(good.begin(), good.end() - 4), "cannot be decoded (error 1)"},
        {"file ends inside an extension", GifBuilder(8, 8).raw({0x21, 0xFE, 5, 'a', 'b'}).bytes(), ""},
        {"file ends after an extension label", GifBuilder(8, 8).raw({0x21, 0xFE}).bytes(), ""},
    };
    for (const FailureCase& c : cases) {
        const GifRun run = run_read_gif(c.file);
        EXPECT_TRUE(run.ended) << c.name << "\n" << run.output;
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_FALSE(run.shown) << c.name;
        if (*c.want_message == '\0') {
            // Nothing after the last notice: only the extension notice.
            EXPECT_TRUE(run.output.ends_with("Skipping an extension block.\n")) << c.name << "\n" << run.output;
        } else {
            EXPECT_NE(run.output.find(c.want_message), std::string::npos) << c.name << "\n" << run.output;
        }
    }
}

// A file that comes a few bytes per read, as from a pipe or a slow device:
// each packet of a sequenced-packet socket is one read.
TEST(ReadGif, AFileThatComesInPiecesReadsTheSame)
{
    Image image = solid(2, 1, 9, 7, 0);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i % 16);
    const Bytes file = GifBuilder(12, 10).global_map(gif_writer::test_palette(16)).image(image).trailer().bytes();
    const GifRun whole = run_read_gif(file);
    ASSERT_TRUE(whole.shown) << whole.output;

    for (const std::size_t piece : std::initializer_list<std::size_t>{1, 5, 12, 14}) {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        for (std::size_t at = 0; at < file.size(); at += piece) {
            const std::size_t n = std::min(piece, file.size() - at);
            ASSERT_EQ(write(ends[1], file.data() + at, n), static_cast<ssize_t>(n));
        }
        close(ends[1]);
        const GifRun run = run_read_gif_on(ends[0]);
        close(ends[0]);
        EXPECT_TRUE(run.shown) << "pieces of " << piece << "\n" << run.output;
        EXPECT_EQ(run.output, whole.output) << "pieces of " << piece;
        EXPECT_EQ(run.frame.pixels, whole.frame.pixels) << "pieces of " << piece;
        EXPECT_EQ(run.palette.red, whole.palette.red) << "pieces of " << piece;
    }
}

TEST(ReadGif, Messages)
{
    const GifRun run = run_read_gif(GifBuilder(320, 200, "87a")
                                        .global_map(gif_writer::test_palette(16))
                                        .extension(0xFE, {{'h', 'i'}})
                                        .image(solid(0, 0, 4, 4, 1))
                                        .trailer()
                                        .bytes());
    EXPECT_EQ(run.output, "Picture: 320 x 200 pixels, 16 colours\n"
                          "Skipping an extension block.\n"
                          "Decoding an image...\r" + std::string(54, ' ') + "\n");

    const GifRun big = run_read_gif(header_only(321, 200));
    EXPECT_EQ(big.output, "The picture's screen of 321 x 200 pixels is too large.\n"
                          "At most 320 x 200 pixels can be shown.\n");

    // To a file each notice is a line; a message that does not go over an
    // image's notice starts a line of its own.
    const std::string blanking = "\r" + std::string(54, ' ') + "\n";
    const Bytes blocks = GifBuilder(4, 4, "87a")
                             .global_map(gif_writer::test_palette(2))
                             .image(solid(0, 0, 4, 4, 1))
                             .extension(0xFE, {{'x'}})
                             .image(solid(0, 0, 2, 2, 0))
                             .bytes();
    EXPECT_EQ(run_read_gif(blocks).output, "Picture: 4 x 4 pixels, 2 colours\n"
                                           "Decoding an image..." + blanking +
                                               "Skipping an extension block.\n"
                                               "Decoding an image..." + blanking +
                                               "The file ends early; showing the picture as far as it was decoded.\n");
    Image local = solid(0, 0, 4, 4, 1);
    local.local_map = gif_writer::test_palette(4);
    const Bytes cut_map = GifBuilder(4, 4, "87a").colour_bits(0).image(local).bytes();
    EXPECT_EQ(run_read_gif(Bytes(cut_map.begin(), cut_map.begin() + 13 + 10 + 5)).output,
              "Picture: 4 x 4 pixels, 2 colours\n"
              "Decoding an image...\n"
              "Cannot read the image's colour map.\n");
}

// Texts of 50 and 250 characters, for messages longer than a line.
#define FIFTY_CHARACTERS "abcdefghijklmnopqrstuvwxyABCDEFGHIJKLMNOPQRSTUVWXY"
#define LONG_TEXT FIFTY_CHARACTERS FIFTY_CHARACTERS FIFTY_CHARACTERS FIFTY_CHARACTERS FIFTY_CHARACTERS

// Messages with plain %d go out without the formatter, the rest through it:
// each must print what printf prints.
TEST(PrintMessage, PrintsWhatPrintfPrints)
{
    const std::string long_text = LONG_TEXT;
    struct Case {
        const char* name;
        void (*print)();
        std::string want;
    };
    const Case cases[] = {
        {"plain text", [] { print_message("no conversion\n"); }, "no conversion\n"},
        {"numbers", [] { print_message("%d x %d, %d|%d", 0, -7, INT_MIN, INT_MAX); },
         "0 x -7, -2147483648|2147483647"},
        {"numbers at both ends", [] { print_message("%d:%d", 12, 3); }, "12:3"},
        {"a width", [] { print_message("[%5d]", 42); }, "[   42]"},
        {"a percent sign", [] { print_message("100%% of %d", 9); }, "100% of 9"},
        {"a string", [] { print_message("<%s>", "text"); }, "<text>"},
        {"a string longer than a line", [] { print_message("<%s>", LONG_TEXT LONG_TEXT); },
         "<" + long_text + long_text + ">"},
        {"256 characters", [] { print_message(LONG_TEXT "abcd%d", 12); }, long_text + "abcd12"},
        {"257 characters", [] { print_message(LONG_TEXT "abcde%d", 12); }, long_text + "abcde12"},
        {"a long text before a number", [] { print_message(LONG_TEXT LONG_TEXT "%d", 7); },
         long_text + long_text + "7"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        c.print();
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want) << c.name;
    }
}

}  // namespace
