#include "tests/reference/reference_gif.h"

#include <algorithm>
#include <cstring>

#include "tests/reference/reference_lzw.h"

namespace reference {

namespace {

constexpr int HEADER_SIZE = 13;
constexpr int DESCRIPTOR_SIZE = 9;
constexpr int MAP_FLAG = 0x80;
constexpr int INTERLACE_FLAG = 0x40;

// The file's bytes, read in order; a read past the end gives END_OF_FILE.
struct Cursor {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t at = 0;
    int next() { return at < size ? int{bytes[at++]} : int{END_OF_FILE}; }
    // The next `count` bytes into `to`; false when the file ends first.
    bool take(std::uint8_t* to, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            const int byte = next();
            if (byte < 0) return false;
            to[i] = static_cast<std::uint8_t>(byte);
        }
        return true;
    }
};

// A colour map of `count` entries into palette indices 0 to count - 1.
bool read_map(Cursor& in, int count, Picture& picture)
{
    std::uint8_t map[3 * 256];
    if (!in.take(map, 3 * static_cast<std::size_t>(count))) return false;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        picture.red[i] = map[3 * i];
        picture.green[i] = map[3 * i + 1];
        picture.blue[i] = map[3 * i + 2];
    }
    return true;
}

// The image's rectangle and the order in which its stored rows fill it.
struct Placement {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<int> rows;  // stored row k is row rows[k] of the image
    int x = 0;              // where the next pixel goes: column x ...
    std::size_t row = 0;    // ... of stored row `row`
};

std::vector<int> row_order(int height, bool interlaced)
{
    std::vector<int> rows;
    if (!interlaced) {
        for (int y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    const int first[4] = {0, 4, 2, 1};
    const int step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = first[pass]; y < height; y += step[pass]) rows.push_back(y);
    return rows;
}

// Places the next pixel; one beyond the image is dropped.
void place(Placement& p, Picture& picture, int pixel)
{
    if (p.row == p.rows.size() || p.width == 0) return;
    const int y = p.top + p.rows[p.row];
    picture.frame[static_cast<std::size_t>(SCREEN_WIDTH * y + p.left + p.x)] = static_cast<std::uint8_t>(pixel);
    if (++p.x == p.width) {
        p.x = 0;
        ++p.row;
    }
}

// One image, after its ',' introducer; false when the viewer refuses it.
bool read_image(Cursor& in, int screen_width, int screen_height, Picture& picture)
{
    std::uint8_t d[DESCRIPTOR_SIZE];
    if (!in.take(d, DESCRIPTOR_SIZE)) return false;
    Placement p;
    p.left = d[0] | d[1] << 8;
    p.top = d[2] | d[3] << 8;
    p.width = d[4] | d[5] << 8;
    p.height = d[6] | d[7] << 8;
    if (p.left + p.width > screen_width || p.top + p.height > screen_height) return false;
    for (int y = p.top; y < p.top + p.height; ++y)
        for (int x = p.left; x < p.left + p.width; ++x) picture.frame[static_cast<std::size_t>(SCREEN_WIDTH * y + x)] = 0;
    if ((d[8] & MAP_FLAG) && !read_map(in, 1 << ((d[8] & 7) + 1), picture)) return false;
    p.rows = row_order(p.height, (d[8] & INTERLACE_FLAG) != 0);

    picture.image_data.push_back(in.at);
    const int status = lzw_decode([&in] { return in.next(); },
                                  [&](int pixel) {
                                      place(p, picture, pixel);
                                      return 0;
                                  });
    return status == OK;
}

// An extension after its introducer: the label and the sub-blocks.
bool skip_extension(Cursor& in)
{
    (void)in.next();
    for (;;) {
        const int length = in.next();
        if (length == 0) return true;
        if (length < 0) return false;
        for (int i = 0; i < length; ++i)
            if (in.next() < 0) return false;
    }
}

// The header, the screen and the global map; false when the viewer refuses them.
bool read_header(Cursor& in, int& screen_width, int& screen_height, Picture& picture)
{
    std::uint8_t h[HEADER_SIZE];
    if (!in.take(h, HEADER_SIZE) || std::memcmp(h, "GIF", 3) != 0) return false;
    screen_width = h[6] | h[7] << 8;
    screen_height = h[8] | h[9] << 8;
    if (screen_width > SCREEN_WIDTH || screen_height > SCREEN_HEIGHT) return false;
    return !(h[10] & MAP_FLAG) || read_map(in, 1 << ((h[10] & 7) + 1), picture);
}

bool read_blocks(Cursor& in, int screen_width, int screen_height, Picture& picture)
{
    for (;;) {
        const int byte = in.next();
        if (byte < 0 || byte == ';') return true;
        if (byte == '!' && !skip_extension(in)) return false;
        if (byte == ',' && !read_image(in, screen_width, screen_height, picture)) return false;
    }
}

}  // namespace

void read_gif(const std::uint8_t* file, std::size_t size, Picture& picture)
{
    picture.frame.fill(0);
    picture.red.fill(0);
    picture.green.fill(0);
    picture.blue.fill(0);
    picture.image_data.clear();
    Cursor in{file, size};
    int screen_width = 0;
    int screen_height = 0;
    picture.refused = !read_header(in, screen_width, screen_height, picture) ||
                      !read_blocks(in, screen_width, screen_height, picture);
}

}  // namespace reference
