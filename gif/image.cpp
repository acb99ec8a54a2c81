// Image reader: the image descriptor, a local colour map, and the placement
// of decoded pixels into the frame in plain or interlaced row order.
#include <cstdint>
#include <cstring>

#include "gif/gif.h"
#include "lzw/lzw.h"

namespace {

constexpr int DESCRIPTOR_SIZE = 9;
constexpr int LOCAL_MAP_FLAG = 0x80;
constexpr int INTERLACE_FLAG = 0x40;
constexpr int LAST_PASS = 3;

// Interlaced rows: pass k starts FIRST_ROW[k] rows below the top and steps
// ROW_STEP[k] rows at a time.
constexpr int FIRST_ROW[4] = {0, 4, 2, 1};
constexpr int ROW_STEP[4] = {8, 8, 4, 2};

// Where the next pixel of the image goes.
struct PlacementState {
    int left = 0;
    int top = 0;
    int right = -1;   // left + width - 1
    int bottom = -1;  // top + height - 1
    bool interlaced = false;
    int x = 0;
    int y = 0;
    int pass = 0;
    long pixels_left = 0;  // pixels still wanted; later ones are dropped
    std::uint8_t* row = nullptr;

    int store(int pixel)
    {
        if (pixels_left == 0) return 0;
        --pixels_left;
        row[x] = static_cast<std::uint8_t>(pixel);
        if (++x > right) next_row();
        return 0;
    }

    void next_row()
    {
        x = left;
        if (!interlaced) {
            ++y;
        } else {
            y += ROW_STEP[pass];
            while (y > bottom && pass < LAST_PASS) {
                ++pass;
                y = top + FIRST_ROW[pass];
            }
        }
        if (pixels_left > 0) row = frame_buffer().pixels.data() + FRAME_WIDTH * y;
    }
};

// The image being read.
PlacementState placement;

void fail(const char* message)
{
    print_message("%s", message);
    end_process(1);
}

int descriptor_word(const int* bytes)
{
    return bytes[0] | bytes[1] << 8;
}

void clear_rectangle(const PlacementState& p)
{
    const int width = p.right - p.left + 1;
    if (width <= 0) return;
    for (int y = p.top; y <= p.bottom; ++y)
        std::memset(frame_buffer().pixels.data() + FRAME_WIDTH * y + p.left, 0,
                    static_cast<std::size_t>(width));
}

void read_local_map(int colour_count)
{
    Palette& colours = palette();
    for (int i = 0; i < colour_count; ++i) {
        int rgb[3];
        for (int& component : rgb) {
            component = next_input_byte();
            if (component < 0) fail("Cannot read the image's colour map.\n");
        }
        colours.red[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rgb[0]);
        colours.green[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rgb[1]);
        colours.blue[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rgb[2]);
    }
}

}  // namespace

int store_pixel(int pixel)
{
    return placement.store(pixel);
}

void read_image()
{
    int descriptor[DESCRIPTOR_SIZE];
    for (int& byte : descriptor) {
        byte = next_input_byte();
        if (byte < 0) fail("\rCannot read the image descriptor.\n");
    }
    const int left = descriptor_word(descriptor);
    const int top = descriptor_word(descriptor + 2);
    const int width = descriptor_word(descriptor + 4);
    const int height = descriptor_word(descriptor + 6);
    const int flags = descriptor[8];
    const ScreenDescriptor& screen = screen_descriptor();
    if (left + width > screen.width || top + height > screen.height)
        fail("\rThe image does not fit inside the picture's screen.\n");

    PlacementState p;
    p.left = left;
    p.top = top;
    p.right = left + width - 1;
    p.bottom = top + height - 1;
    p.interlaced = (flags & INTERLACE_FLAG) != 0;
    p.x = left;
    p.y = top;
    p.pixels_left = static_cast<long>(width) * height;
    p.row = frame_buffer().pixels.data() + FRAME_WIDTH * top;
    clear_rectangle(p);
    if (flags & LOCAL_MAP_FLAG) read_local_map(1 << ((flags & 7) + 1));

    placement = p;
    const int status = lzw_decode_with(next_input_byte, [&p](int pixel) { return p.store(pixel); });
    placement = p;
    if (status != LZW_OK) {
        print_message("\rThe image data cannot be decoded (error %d).\n", 1);
        end_process(1);
    }
    print_message("\r%54s\n", "");
}
