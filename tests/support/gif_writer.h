// A small GIF writer for test fixtures: exact code streams where a test
// needs them, and a real LZW encoder for whole pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace gif_writer {

using Bytes = std::vector<std::uint8_t>;

struct Colour {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};

// One code of `width` bits.
struct Code {
    int value;
    int width;
};

// Packs codes least-significant bit first, as GIF image data does.
Bytes pack_codes(const std::vector<Code>& codes);

// Splits data into sub-blocks of at most `block_size` bytes and adds the 0
// terminator.
Bytes sub_blocks(const Bytes& data, std::size_t block_size = 255);

// One image's data as the decoder reads it: the root size byte, `codes`
// packed into sub-blocks of at most `block_size` bytes with their
// terminator, then the `after` bytes.
Bytes image_data(int root_size, const std::vector<Code>& codes, const Bytes& after = {},
                 std::size_t block_size = 255);

// Codes of a root size 2 stream, all 3 bits wide: 4 clear, 5 end, 6 the
// first new entry.
std::vector<Code> three_bit(std::initializer_list<int> values);

struct EncodeOptions {
    bool clear_first = true;      // begin with a clear code
    bool clear_when_full = true;  // a clear code when the table fills; else keep 12-bit codes
    bool end_code = true;         // finish with the end code
};

// LZW-encodes palette indices (each below 2^root_size) into GIF codes.
std::vector<Code> lzw_encode(const Bytes& pixels, int root_size, const EncodeOptions& options = {});

// Root code size (2..8) for indices below 2^bits.
int root_size_for_bits(int bits);

// Rows in the order an interlaced image stores them.
Bytes interlace_rows(const Bytes& pixels, int width, int height);

struct Image {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool interlaced = false;
    std::vector<Colour> local_map;  // empty: none; else 2, 4, ... 256 entries
    Bytes pixels;                   // width * height indices, top row first
    int root_size = 0;              // 0: 8, or the local map's bits
    EncodeOptions encode;
    std::size_t block_size = 255;
    bool raw_data = false;  // when set, `data` follows the descriptor as it is
    Bytes data;             // the root size byte and sub-blocks, for raw_data
};

// Builds a file block by block.
class GifBuilder {
public:
    GifBuilder(int width, int height, std::string version = "89a");
    GifBuilder& global_map(std::vector<Colour> colours);
    // The colour-count bits (0..7) of the header when there is no global map.
    GifBuilder& colour_bits(int bits);
    GifBuilder& image(const Image& image);
    GifBuilder& extension(std::uint8_t label, const std::vector<Bytes>& blocks);
    GifBuilder& raw(const Bytes& bytes);
    GifBuilder& trailer();
    Bytes bytes() const;

private:
    Bytes header_;
    Bytes body_;
};

// A palette of `count` distinct colours.
std::vector<Colour> test_palette(int count, std::uint32_t seed = 1);

// A 320x200 file of two flat halves side by side, `left` and `right`.
Bytes two_halves(const Colour& left, const Colour& right);

// `count` indices below `limit`, scattered from `seed`.
Bytes random_indices(std::size_t count, int limit, std::uint32_t seed);

// The pictures the display tests show: a full 320x200 interlaced image of
// 256 colours in a local map (test_palette(256, 7)), scattered; and a
// 120x80 image, root size 2, of indices 0 to 3, scattered.
Image scattered_full_image();
Image scattered_small_image();

}  // namespace gif_writer
