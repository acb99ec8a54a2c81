// Image reader: the image descriptor, a local colour map, and the placement
// of decoded pixels into the frame in plain or interlaced row order.
#include <cstddef>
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

// Back to the start of the line, 54 columns blanked, and a new line: what
// follows each image that decoded. Written out, so that it needs no pass
// through the formatter.
constexpr char LINE_BLANKING[] =
    "\r                                                      \n";
static_assert(sizeof LINE_BLANKING == 1 + 54 + 1 + 1);

// The rest of the current row: where the next pixels go.
struct RowSpan {
    std::uint8_t* next;
    std::uint8_t* end;
};

// Where pixels go once the image is full: dropped here, never outside the frame.
std::uint8_t discarded[FRAME_WIDTH];

// Where the rows of the image go.
struct PlacementState {
    int left = 0;
    int top = 0;
    int width = 0;
    int bottom = -1;  // top + height - 1
    bool interlaced = false;
    int y = 0;
    int pass = 0;
    long rows_left = 0;  // rows still wanted after the current one
    RowSpan span{discarded, discarded + FRAME_WIDTH};
};

// The image being read.
PlacementState placement;

// No pixel has been stored since the whole frame was set to 0, so the next
// image's rectangle is 0 already.
bool frame_is_clear = false;

RowSpan row_span(const PlacementState& p)
{
    std::uint8_t* start = frame_buffer().pixels.data() + FRAME_WIDTH * p.y + p.left;
    return {start, start + p.width};
}

// Moves on to the next row in plain or interlaced order and returns its
// span; once every row is filled, the span where later pixels are dropped.
[[gnu::noinline]] RowSpan next_row_span()
{
    PlacementState& p = placement;
    if (p.rows_left == 0) return {discarded, discarded + FRAME_WIDTH};
    --p.rows_left;
    if (!p.interlaced) {
        ++p.y;
    } else {
        p.y += ROW_STEP[p.pass];
        while (p.y > p.bottom && p.pass < LAST_PASS) {
            ++p.pass;
            p.y = p.top + FIRST_ROW[p.pass];
        }
    }
    return row_span(p);
}

// Stores one pixel at the next place of `span`.
inline int place_pixel(RowSpan& span, int pixel)
{
    if (span.next == span.end) [[unlikely]]
        span = next_row_span();
    *span.next++ = static_cast<std::uint8_t>(pixel);
    return 0;
}

// The decoder's sink while an image is read: the current row's span in a
// local of the reader. It says how much room the row has, so that a string
// that fits is placed with no row-end test per pixel.
struct PlacementSink {
    RowSpan span;
    int operator()(int pixel) { return place_pixel(span, pixel); }
    std::ptrdiff_t room() const { return span.end - span.next; }
    void place(int pixel) { *span.next++ = static_cast<std::uint8_t>(pixel); }
    void place_at(int offset, int pixel) { span.next[offset] = static_cast<std::uint8_t>(pixel); }
    void advance(std::ptrdiff_t count) { span.next += count; }
};

// Puts back the 0 of the cleared rectangle in the places past the last
// pixel that the decoder may have written ahead into.
void clear_spare_places(const RowSpan& span)
{
    const std::ptrdiff_t room = span.end - span.next;
    const std::ptrdiff_t spare = room < ROW_SPARE_PIXELS ? room : ROW_SPARE_PIXELS;
    for (std::ptrdiff_t i = 0; i < spare; ++i) span.next[i] = 0;
}

// The byte source for the decoder: next_input_byte, and whole runs of
// bytes from the same buffer.
struct InputSource {
    int operator()() const { return next_input_byte(); }
    int take(std::uint8_t* to, int wanted) const { return take_input_bytes(to, wanted); }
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

void clear_rectangle(const PlacementState& p)
{
    if (p.width <= 0) return;
    for (int y = p.top; y <= p.bottom; ++y)
        std::memset(frame_buffer().pixels.data() + FRAME_WIDTH * y + p.left, 0,
                    static_cast<std::size_t>(p.width));
}

}  // namespace

void clear_frame()
{
    frame_buffer().pixels.fill(0);
    frame_is_clear = true;
}

int store_pixel(int pixel)
{
    return place_pixel(placement.span, pixel);
}

void read_image()
{
    std::uint8_t descriptor[DESCRIPTOR_SIZE];
    if (!read_input_bytes(descriptor, DESCRIPTOR_SIZE))
        fail("\rCannot read the image descriptor.\n");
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
    p.width = width;
    p.bottom = top + height - 1;
    p.interlaced = (flags & INTERLACE_FLAG) != 0;
    p.y = top;
    if (!frame_is_clear) clear_rectangle(p);
    frame_is_clear = false;
    if (width > 0 && height > 0) {
        p.rows_left = height - 1;
        p.span = row_span(p);
    }
    if ((flags & LOCAL_MAP_FLAG) && !read_colour_map(1 << ((flags & 7) + 1)))
        fail("Cannot read the image's colour map.\n");

    // The current row's span stays in a local while the decoder runs.
    placement = p;
    PlacementSink sink{p.span};
    const int status = lzw_decode_with(InputSource{}, sink);
    placement.span = sink.span;
    clear_spare_places(sink.span);
    if (status != LZW_OK) {
        print_message("\rThe image data cannot be decoded (error %d).\n", 1);
        end_process(1);
    }
    print_message(LINE_BLANKING);
}
