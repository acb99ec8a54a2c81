// Image reader: the image descriptor, a local colour map, and the placement
// of the decoded pixels into the frame in plain or interlaced row order.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gif/reader.h"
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

// Back to the start of the line, 54 columns blanked, and a new line: what
// follows each image that decoded. Written out, so that it needs no pass
// through the formatter.
constexpr char LINE_BLANKING[] =
    "\r                                                      \n";
static_assert(sizeof LINE_BLANKING == 1 + 54 + 1 + 1);

// An image's pixels in stored order, for the images whose rows are not
// one run of the frame; the decoder may write past the image's pixels, and
// does so for a string that crosses the image's end.
std::uint8_t stored_pixels[FRAME_SIZE + LZW_TABLE_SIZE + LZW_COPY_SLACK];

// No pixel has been stored since the whole frame was set to 0, so the next
// image's rectangle is 0 already.
bool frame_is_clear = false;

// The image being read: its rectangle on the screen and its row order.
struct ImagePlace {
    int left;
    int top;
    int width;
    int height;
    bool interlaced;
};

void fail(const char* message)
{
    print_message("%s", message);
    end_process(1);
}

int descriptor_word(const std::uint8_t* bytes)
{
    return bytes[0] | bytes[1] << 8;
}

std::uint8_t* frame_at(int x, int y)
{
    return frame_buffer().pixels.data() + FRAME_WIDTH * y + x;
}

void clear_rectangle(const ImagePlace& image)
{
    if (image.width <= 0) return;
    for (int y = image.top; y < image.top + image.height; ++y)
        std::memset(frame_at(image.left, y), 0, static_cast<std::size_t>(image.width));
}

// Whether the image's rows follow one another in the frame as they are
// stored, so that it can be decoded straight into the frame.
bool stored_as_in_frame(const ImagePlace& image)
{
    const bool in_order = !image.interlaced || image.height <= 2;
    return in_order && (image.width == FRAME_WIDTH || image.height <= 1);
}

// Copies the first `count` pixels of `pixels`, in stored order, into the
// image's rows in the frame: plain or interlaced order.
void place_rows(const ImagePlace& image, const std::uint8_t* pixels, std::size_t count)
{
    const auto width = static_cast<std::size_t>(image.width);
    int y = image.top;
    int pass = 0;
    const int bottom = image.top + image.height - 1;
    while (count > 0) {
        const std::size_t n = count < width ? count : width;
        std::memcpy(frame_at(image.left, y), pixels, n);
        pixels += n;
        count -= n;
        if (!image.interlaced) {
            ++y;
            continue;
        }
        y += ROW_STEP[pass];
        while (y > bottom && pass < LAST_PASS) {
            ++pass;
            y = image.top + FIRST_ROW[pass];
        }
    }
}

// The byte source for the decoder: next_input_byte, and whole runs of
// bytes from the same buffer.
struct InputSource {
    int operator()() const { return next_input_byte(); }
    int take(std::uint8_t* to, int wanted) const { return take_input_bytes(to, wanted); }
};

// Decodes the image's data into its rectangle of the frame, which holds 0;
// returns the decoder's status.
int decode_image(const ImagePlace& image)
{
    const auto pixel_count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    LzwOutput output;
    output.keep = pixel_count;
    if (stored_as_in_frame(image)) {
        output.pixels = frame_at(image.left, image.top);
        output.room = pixel_count;
        const int status = lzw_decode_into(InputSource{}, output);
        // Back to the rectangle's 0 where a copy reached past the last pixel.
        const std::size_t rest = pixel_count - output.decoded;
        std::memset(output.pixels + output.decoded, 0, rest < LZW_COPY_SLACK ? rest : LZW_COPY_SLACK);
        return status;
    }
    output.pixels = stored_pixels;
    output.room = sizeof stored_pixels;
    const int status = lzw_decode_into(InputSource{}, output);
    place_rows(image, stored_pixels, output.decoded);
    return status;
}

}  // namespace

void clear_frame()
{
    frame_buffer().pixels.fill(0);
    frame_is_clear = true;
}

void read_image()
{
    std::uint8_t descriptor[DESCRIPTOR_SIZE];
    if (!read_input_bytes(descriptor, DESCRIPTOR_SIZE))
        fail("\rCannot read the image descriptor.\n");
    ImagePlace image;
    image.left = descriptor_word(descriptor);
    image.top = descriptor_word(descriptor + 2);
    image.width = descriptor_word(descriptor + 4);
    image.height = descriptor_word(descriptor + 6);
    const int flags = descriptor[8];
    const ScreenDescriptor& screen = screen_descriptor();
    if (image.left + image.width > screen.width || image.top + image.height > screen.height)
        fail("\rThe image does not fit inside the picture's screen.\n");
    image.interlaced = (flags & INTERLACE_FLAG) != 0;
    if (!frame_is_clear) clear_rectangle(image);
    frame_is_clear = false;
    if ((flags & LOCAL_MAP_FLAG) && !read_colour_map(1 << ((flags & 7) + 1)))
        fail("Cannot read the image's colour map.\n");

    if (decode_image(image) != LZW_OK) {
        print_message("\rThe image data cannot be decoded (error %d).\n", 1);
        end_process(1);
    }
    print_message(LINE_BLANKING);
}
