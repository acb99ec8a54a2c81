/*
 * Builds GIF files in memory for the tests, from hand-picked code streams or from whole pictures.
 * Pixels pass through lzw_encode to become codes, pack_codes turns the codes into bytes, and
 * sub_blocks cuts those into length-prefixed pieces. GifBuilder keeps the header and global map
 * apart from the blocks, so the map may be set after images are added, while the blocks stay in
 * the order of the calls. Generated colours and indices depend only on their arguments, so a
 * fixture is the same on each run.
 */
#include "tests/support/gif_writer.h"

#include <stdexcept>
#include <unordered_map>

namespace gif_writer {

// Bits gather in a 32-bit word and leave from its low end; at most 7 wait between codes, so a
// 12-bit code fits. Codes 4, 1, 5 of 3 bits give 4 + 8 + 320 = 332, stored as 0x4C, then 0x01. A
// value must fit its width: nothing masks it, and extra bits would run into the next code.
Bytes pack_codes(const std::vector<Code>& codes)
{
    Bytes out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const Code& code : codes) {
        bits |= static_cast<std::uint32_t>(code.value) << count;
        count += code.width;
        while (count >= 8) {
            out.push_back(static_cast<std::uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    if (count > 0) out.push_back(static_cast<std::uint8_t>(bits));
    return out;
}

// 300 bytes at the default size become blocks of 255 and 45. block_size must be 1 to 255: 0 would
// never advance, and a larger length does not fit its byte. Empty data gives the terminator alone.
Bytes sub_blocks(const Bytes& data, std::size_t block_size)
{
    Bytes out;
    for (std::size_t at = 0; at < data.size(); at += block_size) {
        const std::size_t n = std::min(block_size, data.size() - at);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<long>(at),
                   data.begin() + static_cast<long>(at + n));
    }
    out.push_back(0);
    return out;
}

Bytes image_data(int root_size, const std::vector<Code>& codes, const Bytes& after, std::size_t block_size)
{
    Bytes data{static_cast<std::uint8_t>(root_size)};
    const Bytes blocks = sub_blocks(pack_codes(codes), block_size);
    data.insert(data.end(), blocks.begin(), blocks.end());
    data.insert(data.end(), after.begin(), after.end());
    return data;
}

std::vector<Code> three_bit(std::initializer_list<int> values)
{
    std::vector<Code> codes;
    for (const int v : values) codes.push_back({v, 3});
    return codes;
}

// Greedy matching: `string` is the code of the longest run matched so far, and it is written only
// when the next byte does not extend it to a known entry. That byte then starts the next run.
std::vector<Code> lzw_encode(const Bytes& pixels, int root_size, const EncodeOptions& options)
{
    const int clear = 1 << root_size;
    const int end = clear + 1;
    const int first_free = clear + 2;
    int width = root_size + 1;
    int next_code = first_free;
    std::unordered_map<std::uint32_t, int> table;  // (prefix << 8 | byte) -> code
    std::vector<Code> codes;

    auto reset = [&] {
        table.clear();
        width = root_size + 1;
        next_code = first_free;
    };
    if (options.clear_first) codes.push_back({clear, width});
    if (pixels.empty()) {
        if (options.end_code) codes.push_back({end, width});
        return codes;
    }
    int string = pixels[0];
    for (std::size_t i = 1; i < pixels.size(); ++i) {
        const std::uint8_t byte = pixels[i];
        // A code is at most 4095, so prefix and byte fill 20 bits and no two pairs share a key.
        const std::uint32_t key = static_cast<std::uint32_t>(string) << 8 | byte;
        const auto found = table.find(key);
        if (found != table.end()) {
            string = found->second;
            continue;
        }
        codes.push_back({string, width});
        if (next_code < 4096) {
            // With root size 2 the entries start at 6. The third entry is 8, so the fourth code is
            // the first of 4 bits, which is when the decoder's next free code reaches 8.
            table.emplace(key, next_code++);
            // The decoder adds its entries one code later than we do.
            if (next_code - 1 == (1 << width) && width < 12) ++width;
        }
        // The clear code still goes out at the old width; only the codes after it are narrow
        // again. Without the option the table stays frozen and codes remain 12 bits wide.
        if (next_code == 4096 && options.clear_when_full) {
            codes.push_back({clear, width});
            reset();
        }
        string = byte;
    }
    codes.push_back({string, width});
    if (options.end_code) {
        // The decoder adds an entry for the last code too, and may widen.
        if (next_code < 4096 && next_code == (1 << width) && width < 12) ++width;
        codes.push_back({end, width});
    }
    return codes;
}

int root_size_for_bits(int bits)
{
    return bits < 2 ? 2 : bits;
}

// Height 10 gives rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. `pixels` must hold width *
// height bytes, as the row ranges are not checked.
Bytes interlace_rows(const Bytes& pixels, int width, int height)
{
    static constexpr int first[4] = {0, 4, 2, 1};
    static constexpr int step[4] = {8, 8, 4, 2};
    Bytes out;
    out.reserve(pixels.size());
    for (int pass = 0; pass < 4; ++pass)
        for (int y = first[pass]; y < height; y += step[pass])
            out.insert(out.end(), pixels.begin() + static_cast<long>(y) * width,
                       pixels.begin() + static_cast<long>(y + 1) * width);
    return out;
}

namespace {

// Low byte first: 320 becomes 0x40, 0x01.
void put_word(Bytes& out, int value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// Finds the smallest power of two that holds `size`, then insists on an exact match: 4 gives 2,
// while 0, 1, 5 and 512 throw.
int map_bits(std::size_t size)
{
    int bits = 1;
    while ((std::size_t{1} << bits) < size) ++bits;
    if ((std::size_t{1} << bits) != size || bits > 8) throw std::invalid_argument("colour map size");
    return bits;
}

void put_map(Bytes& out, const std::vector<Colour>& colours)
{
    for (const Colour& c : colours) {
        out.push_back(c.red);
        out.push_back(c.green);
        out.push_back(c.blue);
    }
}

}  // namespace

// A three-character version makes the header 13 bytes with the flags at index 10, which global_map
// and colour_bits rely on.
GifBuilder::GifBuilder(int width, int height, std::string version)
{
    for (const char c : "GIF" + version) header_.push_back(static_cast<std::uint8_t>(c));
    put_word(header_, width);
    put_word(header_, height);
    header_.push_back(0x07);  // 256 colours, no global map
    header_.push_back(0);
    header_.push_back(0);
}

GifBuilder& GifBuilder::global_map(std::vector<Colour> colours)
{
    // Cuts off the map of an earlier call, so a second call replaces it.
    header_.resize(13);
    header_[10] = static_cast<std::uint8_t>(0x80 | (map_bits(colours.size()) - 1));
    put_map(header_, colours);
    return *this;
}

// Keeps the upper five bits. After global_map this would change the declared map size but not the
// stored entries.
GifBuilder& GifBuilder::colour_bits(int bits)
{
    header_[10] = static_cast<std::uint8_t>((header_[10] & 0xF8) | (bits & 7));
    return *this;
}

GifBuilder& GifBuilder::image(const Image& image)
{
    body_.push_back(0x2C);
    put_word(body_, image.left);
    put_word(body_, image.top);
    put_word(body_, image.width);
    put_word(body_, image.height);
    int flags = image.interlaced ? 0x40 : 0;
    if (!image.local_map.empty()) flags |= 0x80 | (map_bits(image.local_map.size()) - 1);
    body_.push_back(static_cast<std::uint8_t>(flags));
    put_map(body_, image.local_map);
    // Raw data supplies its own root size byte, so the pixels, root_size, encode and block_size go
    // unused.
    if (image.raw_data) {
        body_.insert(body_.end(), image.data.begin(), image.data.end());
        return *this;
    }
    int root = image.root_size;
    // A two-colour local map needs 1 bit but still gets root size 2, the smallest the decoder
    // accepts.
    if (root == 0) root = image.local_map.empty() ? 8 : root_size_for_bits(map_bits(image.local_map.size()));
    const Bytes stored = image.interlaced ? interlace_rows(image.pixels, image.width, image.height)
                                          : image.pixels;
    body_.push_back(static_cast<std::uint8_t>(root));
    const Bytes data = sub_blocks(pack_codes(lzw_encode(stored, root, image.encode)), image.block_size);
    body_.insert(body_.end(), data.begin(), data.end());
    return *this;
}

// Each block needs 1 to 255 bytes: a length byte of 0, which 256 would also wrap to, ends the
// extension early.
GifBuilder& GifBuilder::extension(std::uint8_t label, const std::vector<Bytes>& blocks)
{
    body_.push_back(0x21);
    body_.push_back(label);
    for (const Bytes& block : blocks) {
        body_.push_back(static_cast<std::uint8_t>(block.size()));
        body_.insert(body_.end(), block.begin(), block.end());
    }
    body_.push_back(0);
    return *this;
}

GifBuilder& GifBuilder::raw(const Bytes& bytes)
{
    body_.insert(body_.end(), bytes.begin(), bytes.end());
    return *this;
}

GifBuilder& GifBuilder::trailer()
{
    body_.push_back(0x3B);
    return *this;
}

Bytes GifBuilder::bytes() const
{
    Bytes out = header_;
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
}

// Blue is the entry's index, which keeps up to 256 colours distinct whatever the seed yields for
// red and green.
std::vector<Colour> test_palette(int count, std::uint32_t seed)
{
    std::vector<Colour> colours;
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (int i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        colours.push_back({static_cast<std::uint8_t>(state >> 24), static_cast<std::uint8_t>(state >> 16),
                           static_cast<std::uint8_t>(i)});
    }
    return colours;
}

Bytes two_halves(const Colour& left, const Colour& right)
{
    Image image;
    image.width = 320;
    image.height = 200;
    // Set by hand because 0 would choose 8 here, the image having no local map.
    image.root_size = 2;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) image.pixels.push_back(x < 160 ? 0 : 1);
    return GifBuilder(320, 200).global_map({left, right}).image(image).trailer().bytes();
}

// `limit` must be 1 to 256: 0 would divide by zero, and larger indices would be cut to a byte.
Bytes random_indices(std::size_t count, int limit, std::uint32_t seed)
{
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out.push_back(static_cast<std::uint8_t>((seed >> 16) % static_cast<std::uint32_t>(limit)));
    }
    return out;
}

Image scattered_full_image()
{
    Image image;
    image.width = 320;
    image.height = 200;
    image.interlaced = true;
    image.local_map = test_palette(256, 7);
    image.pixels = random_indices(320 * 200, 256, 3);
    return image;
}

Image scattered_small_image()
{
    Image image;
    image.width = 120;
    image.height = 80;
    image.root_size = 2;
    image.pixels = random_indices(120 * 80, 4, 5);
    return image;
}

}  // namespace gif_writer
