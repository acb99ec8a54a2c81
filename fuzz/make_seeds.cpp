// Writes the fuzzers' seed corpus: valid pictures of every shape the reader
// handles, and the image data of the decoder's edge cases, all made by the
// tests' GIF writer.
//
//   make_seeds DIRECTORY
//
// fills DIRECTORY/read_gif with picture files, DIRECTORY/lzw with image
// data (the root code size byte and the data sub-blocks) and
// DIRECTORY/terminal with window sizes and what terminals answer. DIRECTORY/worst
// gets one input per target of the fuzzers' largest size that costs the
// most work per byte, to run once under the per-input timeout.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/gif_writer.h"

namespace {

using gif_writer::Bytes;
using gif_writer::Code;
using gif_writer::GifBuilder;
using gif_writer::Image;
using gif_writer::test_palette;

struct Seed {
    std::string name;
    Bytes bytes;
};

// Indices below 2^bits in a pattern that compresses like a real picture.
Bytes pattern(int width, int height, int bits, int seed = 0)
{
    Bytes pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(static_cast<std::uint8_t>(((x / 3 + y / 2 + seed) ^ (x * y)) & ((1 << bits) - 1)));
    return pixels;
}

// Indices below 2^bits that hardly compress: they fill the code table.
Bytes noise(int width, int height, int bits, std::uint32_t seed)
{
    Bytes pixels;
    for (int i = 0; i < width * height; ++i) {
        seed = seed * 1664525u + 1013904223u;
        pixels.push_back(static_cast<std::uint8_t>((seed >> 24) & ((1u << bits) - 1u)));
    }
    return pixels;
}

Image image(int left, int top, int width, int height, Bytes pixels)
{
    Image i;
    i.left = left;
    i.top = top;
    i.width = width;
    i.height = height;
    i.pixels = std::move(pixels);
    return i;
}

// An image's data as the decoder reads it: root size byte and sub-blocks.
Bytes image_data(const std::vector<Code>& codes, int root_size, std::size_t block_size = 255)
{
    Bytes data{static_cast<std::uint8_t>(root_size)};
    const Bytes blocks = gif_writer::sub_blocks(gif_writer::pack_codes(codes), block_size);
    data.insert(data.end(), blocks.begin(), blocks.end());
    return data;
}

Bytes encoded(const Bytes& pixels, int root_size, const gif_writer::EncodeOptions& options = {},
              std::size_t block_size = 255)
{
    return image_data(gif_writer::lzw_encode(pixels, root_size, options), root_size, block_size);
}

std::vector<Seed> picture_seeds()
{
    std::vector<Seed> seeds;
    Image plain = image(1, 2, 7, 5, pattern(7, 5, 2));
    plain.root_size = 2;
    seeds.push_back({"plain", GifBuilder(10, 8, "87a").global_map(test_palette(4)).image(plain).trailer().bytes()});

    Image interlaced = image(0, 0, 9, 11, pattern(9, 11, 4));
    interlaced.interlaced = true;
    interlaced.root_size = 4;
    interlaced.block_size = 7;
    seeds.push_back({"interlaced", GifBuilder(9, 11).global_map(test_palette(16)).image(interlaced).trailer().bytes()});

    Image first = image(0, 0, 12, 6, pattern(12, 6, 3));
    first.root_size = 3;
    Image second = image(5, 3, 6, 4, pattern(6, 4, 2, 1));
    second.local_map = test_palette(4, 2);
    Image third = image(2, 1, 5, 9, pattern(5, 9, 1, 2));
    third.local_map = test_palette(2, 3);
    third.interlaced = true;
    seeds.push_back({"local_maps",
                     GifBuilder(12, 10).global_map(test_palette(8)).image(first).image(second).image(third).trailer().bytes()});

    Image small = image(0, 0, 4, 4, pattern(4, 4, 1));
    seeds.push_back({"extensions", GifBuilder(4, 4)
                                       .global_map(test_palette(2))
                                       .extension(0xFF, {{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, {1, 0, 0}})
                                       .extension(0xF9, {{4, 0, 0, 0}})
                                       .image(small)
                                       .extension(0xFE, {{'h', 'i'}, {'!', ',', ';'}})
                                       .extension(0x01, {})
                                       .trailer()
                                       .bytes()});

    Image full = image(0, 0, 64, 64, noise(64, 64, 8, 7));
    full.encode.clear_first = false;
    full.encode.clear_when_full = false;
    seeds.push_back({"full_table", GifBuilder(64, 64).global_map(test_palette(256)).image(full).trailer().bytes()});

    Image unended = image(0, 0, 8, 8, pattern(8, 8, 2));
    unended.root_size = 2;
    unended.encode.end_code = false;
    seeds.push_back({"no_end_code", GifBuilder(8, 8).global_map(test_palette(4)).image(unended).trailer().bytes()});

    Image junk = image(0, 0, 3, 3, pattern(3, 3, 2));
    junk.raw_data = true;
    junk.data = encoded(junk.pixels, 2);
    junk.data.pop_back();  // the terminator, after junk that looks like blocks
    junk.data.insert(junk.data.end(), {3, ',', ';', '!', 0});
    seeds.push_back({"after_end_code", GifBuilder(3, 3).image(junk).trailer().bytes()});

    Bytes bands;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) bands.push_back(static_cast<std::uint8_t>(x / 16 + y / 8 * 20));
    Image wide = image(0, 0, 320, 200, bands);
    seeds.push_back({"whole_screen", GifBuilder(320, 200).global_map(test_palette(256)).image(wide).trailer().bytes()});

    GifBuilder tiny(16, 16);
    for (int i = 0; i < 40; ++i) tiny.image(image(i % 16, i / 16, 1, 1, {static_cast<std::uint8_t>(i)}));
    seeds.push_back({"tiny_images", tiny.trailer().bytes()});

    GifBuilder empty_extensions(2, 2);
    for (int i = 0; i < 20; ++i) empty_extensions.extension(0xFE, {});
    seeds.push_back({"empty_extensions", empty_extensions.image(image(0, 0, 2, 2, {1, 0, 0, 1})).trailer().bytes()});

    seeds.push_back({"header_only", GifBuilder(320, 200, "87a").bytes()});
    seeds.push_back({"no_screen", GifBuilder(0, 0).image(image(0, 0, 0, 0, {})).trailer().bytes()});
    return seeds;
}

std::vector<Seed> data_seeds()
{
    std::vector<Seed> seeds;
    seeds.push_back({"plain", encoded(pattern(7, 5, 2), 2)});
    seeds.push_back({"small_blocks", encoded(pattern(9, 11, 4), 4, {}, 1)});
    seeds.push_back({"root_8", encoded(pattern(40, 30, 8), 8)});
    seeds.push_back({"full_table", encoded(noise(64, 64, 8, 7), 8, {false, false, true})});
    seeds.push_back({"clear_when_full", encoded(noise(80, 80, 8, 9), 8)});
    seeds.push_back({"no_end_code", encoded(pattern(8, 8, 2), 2, {true, true, false})});
    // The next free code as a code, the string just added plus its first byte.
    seeds.push_back({"next_free_code", image_data({{4, 3}, {0, 3}, {6, 3}, {5, 3}}, 2)});
    seeds.push_back({"clear_then_end", image_data({{4, 3}, {5, 3}}, 2)});
    // A code above the next free code, then an entry whose prefix is itself.
    seeds.push_back({"chain_loop", image_data({{4, 3}, {1, 3}, {7, 3}, {1, 3}, {7, 4}, {5, 4}}, 2)});
    seeds.push_back({"root_9", image_data({{512, 10}, {300, 10}, {513, 10}}, 9)});
    return seeds;
}

// Image data of about `size` bytes whose every code expands to as long a
// string as the table holds: codes that each add the next free code, one
// pixel longer than the last, and then the longest code over and over.
Bytes longest_strings(std::size_t size)
{
    const int root_size = 2;
    std::vector<Code> codes = {{4, 3}, {0, 3}};
    int next_free = 6;
    int width = 3;
    for (; next_free < 4096; ++next_free) {
        codes.push_back({next_free, width});
        if (next_free + 1 == (1 << width) && width < 12) ++width;
    }
    std::size_t bits = 0;
    for (const Code& code : codes) bits += static_cast<std::size_t>(code.width);
    // Data bytes, a length byte per 255 of them, the root size byte and the terminator.
    auto bytes_for = [](std::size_t data_bits) { return (data_bits + 7) / 8 * 256 / 255 + 3; };
    while (bytes_for(bits + 24) < size) {
        codes.push_back({4095, 12});
        bits += 12;
    }
    codes.push_back({5, 12});
    return image_data(codes, root_size);
}

// An input of the terminal target: the window size (four 32-bit numbers,
// little-endian), the byte that picks the reads, the bands and the name,
// then what the terminal sends.
Bytes terminal_input(const std::vector<int>& size, std::uint8_t choice, const std::string& sent)
{
    Bytes out;
    for (int value : size)
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<std::uint8_t>(static_cast<unsigned>(value) >> shift));
    out.push_back(choice);
    out.insert(out.end(), sent.begin(), sent.end());
    return out;
}

std::vector<Seed> terminal_seeds()
{
    return {
        {"xterm", terminal_input({80, 24, 0, 0}, 0x13, "\x1b[6;13;6t\x1b[?63;1;2;4;6;9;15;16;22;28c")},
        {"kitty", terminal_input({80, 24, 800, 480}, 0x20, "\x1b[6;20;10t\x1b_Gi=31;OK\x1b\\\x1b[?62;c")},
        {"area", terminal_input({80, 24, 0, 0}, 0x31, "\x1b[4;312;480t\x1b[?62;4c")},
        {"small", terminal_input({30, 11, 240, 150}, 0x05, "\x1b[?62;4c")},
        {"foot", terminal_input({80, 24, 560, 384}, 0x03, "\x1bP>|foot(1.13.1)\x1b\\\x1b[>1;011301;0c\x1b[?62;4;22c")},
        {"mlterm", terminal_input({80, 24, 0, 0}, 0x12, "\x1b[6;22;10t\x1b[>24;279;0c\x1b[?63;1;2;3;4;6;7;15;18;22;29c")},
        {"keys", terminal_input({80, 24, 0, 0}, 0x40, "q\x1b[A\x1bOP\x1b[15~\x1b[97;5u\x1b\x1bx")},
        {"xterm_8_bit", terminal_input({80, 24, 0, 0}, 0x13, "\x9b" "6;13;6t\x90>|XTerm(379)\x9c\x9b?63;1;4c")},
        {"utf8_c1", terminal_input({80, 24, 800, 480}, 0x21, "\xc2\x9fGi=31;OK\xc2\x9c\xc2\x9b?62;c\xc4\x80")},
        {"padded", terminal_input({80, 24, 0, 0}, 0x02, std::string("\0\x1b[6;\0" "13;6t\0\x1b[?62;4c\0", 21))},
        {"odd", terminal_input({65535, 24, 65535, 2147483647}, 0x62,
                               "\x1b[6;-1;-1t\x1b]11;rgb:0000/0000/0000\x07\x1bP1$r0m\x1b\\\x1b[>1;4000;0c")},
    };
}

// The costliest terminal input: the largest picture encoded both ways,
// and device attributes of nearly the longest kept, read a byte at a time.
Bytes worst_terminal(std::size_t size)
{
    std::string sent;
    while (sent.size() + 1000 < size) sent += "\x1b[?62" + std::string(980, ';') + "4c";
    return terminal_input({20, 7, 160, 140}, 0x10, sent);
}

std::vector<Seed> worst_seeds(std::size_t size)
{
    Image whole = image(0, 0, 320, 200, {});
    whole.raw_data = true;
    whole.data = longest_strings(size - 13 - 10 - 1);
    return {{"read_gif", GifBuilder(320, 200).image(whole).trailer().bytes()},
            {"lzw", longest_strings(size)},
            {"terminal", worst_terminal(size)}};
}

void write_seeds(const std::filesystem::path& folder, const std::vector<Seed>& seeds)
{
    std::filesystem::create_directories(folder);
    for (const Seed& seed : seeds) {
        std::ofstream out(folder / seed.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + (folder / seed.name).string());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make_seeds DIRECTORY [LARGEST_INPUT_SIZE]\n");
        return 2;
    }
    const std::filesystem::path top = argv[1];
    const std::size_t largest = argc == 3 ? std::stoul(argv[2]) : 8192;
    write_seeds(top / "read_gif", picture_seeds());
    write_seeds(top / "lzw", data_seeds());
    write_seeds(top / "terminal", terminal_seeds());
    write_seeds(top / "worst", worst_seeds(largest));
    return 0;
}
