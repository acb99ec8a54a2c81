// Random pictures encoded by the test writer's LZW encoder, with the frame
// and palette that reading each one must give: plain and interlaced
// images, global and local maps, one to four images, codes of every root
// size, tables that fill and clear or stay full, and sub-blocks of any
// length.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gif/gif.h"
#include "tests/support/gif_writer.h"

namespace random_pictures {

// What a picture should look like once read: frame and palette.
struct Expected {
    std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(FRAME_SIZE, 0);
    Palette palette{};
};

struct Picture {
    gif_writer::Bytes file;
    Expected expected;
    std::string recipe;  // how it was made, for a failure's message
};

inline void apply_map(Palette& palette, const std::vector<gif_writer::Colour>& map)
{
    for (std::size_t i = 0; i < map.size(); ++i) {
        palette.red[i] = map[i].red;
        palette.green[i] = map[i].green;
        palette.blue[i] = map[i].blue;
    }
}

inline std::vector<gif_writer::Colour> random_map(std::mt19937& random, int bits)
{
    std::vector<gif_writer::Colour> map(std::size_t{1} << bits);
    for (gif_writer::Colour& c : map)
        c = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
             static_cast<std::uint8_t>(random())};
    return map;
}

// Pixels with runs and repeats, so that long strings and a full table occur.
inline gif_writer::Bytes random_pixels(std::mt19937& random, std::size_t count, int bits)
{
    gif_writer::Bytes pixels(count);
    const int colours = 1 << bits;
    const auto style = random() % 3;
    for (std::size_t i = 0; i < count; ++i) {
        if (style == 0 || i == 0) {
            pixels[i] = static_cast<std::uint8_t>(random() % static_cast<unsigned>(colours));
        } else if (style == 1) {
            pixels[i] = random() % 8 == 0 ? static_cast<std::uint8_t>(random() % static_cast<unsigned>(colours))
                                          : pixels[i - 1];
        } else {
            pixels[i] = static_cast<std::uint8_t>((i / (1 + random() % 3) + (i >> 6)) % static_cast<unsigned>(colours));
        }
    }
    return pixels;
}

inline Picture random_picture(std::mt19937& random)
{
    using gif_writer::Image;
    Picture picture;
    const int width = 1 + static_cast<int>(random() % 320);
    const int height = 1 + static_cast<int>(random() % 200);
    const int bits = 1 + static_cast<int>(random() % 8);
    gif_writer::GifBuilder builder(width, height, random() % 2 ? "89a" : "87a");
    picture.recipe = std::to_string(width) + "x" + std::to_string(height) + ", " + std::to_string(bits) + " bits";
    if (random() % 4 != 0) {
        const std::vector<gif_writer::Colour> global = random_map(random, bits);
        builder.global_map(global);
        apply_map(picture.expected.palette, global);
        picture.recipe += ", global map";
    }
    const int images = random() % 3 == 0 ? 1 + static_cast<int>(random() % 4) : 1;
    for (int n = 0; n < images; ++n) {
        Image image;
        image.width = n == 0 ? width : 1 + static_cast<int>(random() % static_cast<unsigned>(width));
        image.height = n == 0 ? height : 1 + static_cast<int>(random() % static_cast<unsigned>(height));
        image.left = static_cast<int>(random() % static_cast<unsigned>(width - image.width + 1));
        image.top = static_cast<int>(random() % static_cast<unsigned>(height - image.height + 1));
        image.interlaced = random() % 2 == 0;
        int image_bits = bits;
        if (random() % 3 == 0) {
            image_bits = 1 + static_cast<int>(random() % 8);
            image.local_map = random_map(random, image_bits);
            apply_map(picture.expected.palette, image.local_map);
        }
        image.root_size = gif_writer::root_size_for_bits(image_bits);
        image.encode.clear_when_full = random() % 2 == 0;
        image.encode.clear_first = random() % 4 != 0;
        image.block_size = random() % 4 == 0 ? 1 + random() % 255 : 255;
        image.pixels = random_pixels(random, static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height),
                                     image_bits);
        builder.image(image);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                picture.expected.frame[static_cast<std::size_t>((image.top + y) * FRAME_WIDTH + image.left + x)] =
                    image.pixels[static_cast<std::size_t>(y * image.width + x)];
        picture.recipe += "; image " + std::to_string(image.width) + "x" + std::to_string(image.height) + " at " +
                          std::to_string(image.left) + "," + std::to_string(image.top) +
                          (image.interlaced ? " interlaced" : "") + (image.local_map.empty() ? "" : " local map") +
                          (image.encode.clear_when_full ? "" : " deferred clear") +
                          (image.encode.clear_first ? "" : " no first clear");
    }
    picture.file = builder.trailer().bytes();
    return picture;
}

// The random tests run once per seed, each run a test of its own.
constexpr int SEED_COUNT = 3;
// Their seeds in the suite: the same pictures every run.
constexpr std::uint32_t FIXED_SEEDS[SEED_COUNT] = {1, 20261226, 3735928559u};

// The seed of run `index` (0 to SEED_COUNT - 1), which each failure's
// message names: FIXED_SEEDS[index]; with TGVIEW_ROUND_TRIP_SEED set, that
// seed for run 0 and none for the others (they skip), to rerun a failure;
// with TGVIEW_RANDOM_SEEDS set (not "0"), a fresh seed for every run, for
// long runs by hand (--gtest_repeat).
inline std::optional<std::uint32_t> picture_seed(int index)
{
    if (const char* given = std::getenv("TGVIEW_ROUND_TRIP_SEED")) {
        if (index != 0) return std::nullopt;
        return static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10));
    }
    const char* fresh = std::getenv("TGVIEW_RANDOM_SEEDS");
    if (fresh && *fresh && std::string(fresh) != "0") return std::random_device{}();
    return FIXED_SEEDS[index];
}

// Why a run has no seed.
inline const char* const NO_SEED = "TGVIEW_ROUND_TRIP_SEED names the one seed, run by the first of the runs";

}  // namespace random_pictures
