/*
 * Walks a GIF's blocks in file order with one Cursor and collects sizes, rectangles and colour
 * maps without decoding a pixel. read_layout() takes the screen's size and global map first, then
 * goes from introducer to introducer. Image data and extensions are both passed over by
 * skip_sub_blocks(). Colour maps go through write_palette() in the order they stand in the file,
 * so later ones overwrite earlier ones.
 */
#include "tests/conformance/gif_layout.h"

#include <cstddef>

namespace suite {

namespace {

// Reading position in the file's bytes; every read past the end fails.
struct Cursor {
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;

    bool has(std::size_t count) const { return at + count <= bytes.size(); }
    // Checks nothing itself: callers ask has() for the bytes first.
    int byte() { return bytes[at++]; }
    int word()
    {
        // Read in a statement of its own, since the operands of | have no fixed order. Bytes 0x40
        // 0x01 give 320.
        const int low = byte();
        return low | byte() << 8;
    }
};

std::optional<std::vector<Rgb>> read_map(Cursor& in, int flags)
{
    // The low three flag bits give 2 to 256 entries, so a map always fits final_palette.
    const int count = 1 << ((flags & 7) + 1);
    if (!in.has(3 * static_cast<std::size_t>(count))) return std::nullopt;
    std::vector<Rgb> map;
    for (int i = 0; i < count; ++i) {
        const auto red = static_cast<std::uint8_t>(in.byte());
        const auto green = static_cast<std::uint8_t>(in.byte());
        map.push_back({red, green, static_cast<std::uint8_t>(in.byte())});
    }
    return map;
}

void write_palette(GifLayout& layout, const std::vector<Rgb>& map)
{
    for (std::size_t i = 0; i < map.size(); ++i) layout.final_palette[i] = map[i];
}

// Skips sub-blocks through their 0 terminator, or to the end of the file.
void skip_sub_blocks(Cursor& in)
{
    while (in.has(1)) {
        const int length = in.byte();
        if (length == 0) return;
        // May land past the end; has() then fails and the walk stops there.
        in.at += static_cast<std::size_t>(length);
    }
}

}  // namespace

std::optional<GifLayout> read_layout(const std::vector<std::uint8_t>& gif)
{
    constexpr int MAP_FLAG = 0x80;
    Cursor in{gif};
    if (!in.has(13)) return std::nullopt;
    in.at = 6;
    GifLayout layout;
    layout.width = in.word();
    layout.height = in.word();
    const int screen_flags = in.byte();
    // Passes over the two header bytes after the flags, which the layout does not keep.
    in.at = 13;
    std::vector<Rgb> global_map;
    if (screen_flags & MAP_FLAG) {
        auto map = read_map(in, screen_flags);
        if (!map) return std::nullopt;
        global_map = *map;
        write_palette(layout, global_map);
    }
    while (in.has(1)) {
        const int introducer = in.byte();
        if (introducer == ';') break;
        if (introducer == '!') {
            if (in.has(1)) in.byte();  // the label
            skip_sub_blocks(in);
        } else if (introducer == ',') {
            if (!in.has(9)) return std::nullopt;
            ImageLayout image;
            image.left = in.word();
            image.top = in.word();
            image.width = in.word();
            image.height = in.word();
            const int flags = in.byte();
            image.map = global_map;
            if (flags & MAP_FLAG) {
                auto map = read_map(in, flags);
                if (!map) return std::nullopt;
                image.map = *map;
                write_palette(layout, image.map);
            }
            layout.images.push_back(image);
            if (in.has(1)) in.byte();  // the LZW root size
            skip_sub_blocks(in);
        }
    }
    return layout;
}

}  // namespace suite
