// Stream parser: header, global colour map and the block sequence.
#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "display/display.h"
#include "gif/gif.h"

namespace {

constexpr int HEADER_SIZE = 13;
constexpr int EXTENSION_INTRODUCER = 0x21;  // '!'
constexpr int IMAGE_SEPARATOR = 0x2C;       // ','
constexpr int TRAILER = 0x3B;               // ';'
constexpr int GLOBAL_MAP_FLAG = 0x80;

// The frame the driver handed over.
FrameBuffer* the_frame = nullptr;
// The colours the file's colour maps set; all black before the first.
Palette the_palette;
// The logical screen of the file being read.
ScreenDescriptor the_screen;

void fail(const char* message)
{
    print_message("%s", message);
    end_process(1);
}

// Sets palette entries `first` to 255 to black: with those the global map
// set, the whole palette is as a palette cleared before the map.
void clear_colours_from(int first)
{
    const auto from = static_cast<std::size_t>(first);
    for (auto* component : {&the_palette.red, &the_palette.green, &the_palette.blue})
        std::fill(component->begin() + from, component->end(), std::uint8_t{0});
}

void read_header()
{
    std::uint8_t header[HEADER_SIZE];
    if (!read_input_bytes(header, HEADER_SIZE)) fail("Cannot read the GIF header.\n");
    if (std::memcmp(header, "GIF", 3) != 0) fail("This is not a GIF file.\n");
    if (std::memcmp(header + 3, "87a", 3) != 0)
        print_message("Warning: this is not a GIF87a file; trying to show it anyway.\n");

    the_screen.width = static_cast<std::uint16_t>(header[6] | header[7] << 8);
    the_screen.height = static_cast<std::uint16_t>(header[8] | header[9] << 8);
    the_screen.colour_count = 1 << ((header[10] & 7) + 1);
    if (the_screen.width > MAX_SCREEN_WIDTH || the_screen.height > MAX_SCREEN_HEIGHT) {
        print_message("The picture's screen of %d x %d pixels is too large.\n", the_screen.width,
                      the_screen.height);
        fail("At most 320 x 200 pixels can be shown.\n");
    }
    print_message("Picture: %d x %d pixels, %d colours\n", the_screen.width, the_screen.height,
                  the_screen.colour_count);
    int mapped = 0;
    if (header[10] & GLOBAL_MAP_FLAG) {
        if (!read_colour_map(the_screen.colour_count)) fail("Cannot read the global colour map.\n");
        mapped = the_screen.colour_count;
    }
    clear_colours_from(mapped);
}

#if defined(__SSE2__)
// Sixteen entries (48 bytes, three an entry) into their red, green and
// blue components. Each round interleaves the bytes of the low halves with
// those of the high halves; after four rounds every vector holds one
// component of all sixteen entries.
void split_sixteen_colours(const std::uint8_t* rgb, std::uint8_t* red, std::uint8_t* green,
                           std::uint8_t* blue)
{
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 32));
    for (int round = 0; round < 4; ++round) {
        const __m128i next_a = _mm_unpacklo_epi8(a, _mm_unpackhi_epi64(b, b));
        const __m128i next_b = _mm_unpacklo_epi8(_mm_unpackhi_epi64(a, a), c);
        const __m128i next_c = _mm_unpacklo_epi8(b, _mm_unpackhi_epi64(c, c));
        a = next_a;
        b = next_b;
        c = next_c;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(red), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(green), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blue), c);
}
#endif

// Sets palette entries 0 to count - 1 from `rgb`, three bytes an entry;
// sixteen at a time where the machine has SSE2.
void set_colours(const std::uint8_t* rgb, int count)
{
    const auto n = static_cast<std::size_t>(count);
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16)
        split_sixteen_colours(rgb + 3 * i, the_palette.red.data() + i,
                              the_palette.green.data() + i, the_palette.blue.data() + i);
#endif
    for (; i < n; ++i) {
        the_palette.red[i] = rgb[3 * i];
        the_palette.green[i] = rgb[3 * i + 1];
        the_palette.blue[i] = rgb[3 * i + 2];
    }
}

// Skips an extension block after its introducer. An end of file or read
// failure anywhere in it ends the run without a message.
void skip_extension()
{
    print_message("Skipping an extension block.\n");
    (void)next_input_byte();  // the label, whatever it is
    for (;;) {
        const int length = next_input_byte();
        if (length == 0) return;
        if (length < 0) end_process(1);
        std::uint8_t skipped[255];
        if (!read_input_bytes(skipped, length)) end_process(1);
    }
}

void read_blocks()
{
    for (;;) {
        const int byte = next_input_byte();
        if (byte < INPUT_END_OF_FILE) fail("Cannot read the GIF file.\n");
        if (byte == INPUT_END_OF_FILE) {
            print_message("The file ends early; showing the picture as far as it was decoded.\n");
            return;
        }
        if (byte == TRAILER) return;
        if (byte == EXTENSION_INTRODUCER) {
            skip_extension();
        } else if (byte == IMAGE_SEPARATOR) {
            print_message("Decoding an image...");
            read_image();
        }
        // Any other byte between blocks is skipped.
    }
}

}  // namespace

void use_frame_buffer(FrameBuffer* frame)
{
    the_frame = frame;
}

FrameBuffer& frame_buffer()
{
    return *the_frame;
}

Palette& palette()
{
    return the_palette;
}

const ScreenDescriptor& screen_descriptor()
{
    return the_screen;
}

namespace {

// Messages to a terminal are flushed as they are printed, so that each one
// is seen at once; to a file or a pipe they wait in the stdio buffer until
// the picture is shown or the process ends.
bool messages_to_terminal()
{
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

// The longest message that goes out without the formatter.
constexpr std::size_t MESSAGE_SIZE = 256;

// Prints a message whose only conversions are plain %d, as the formatter
// would, but without it; false, with nothing printed, for any other
// conversion or a message longer than MESSAGE_SIZE.
bool print_without_formatter(const char* format, va_list arguments)
{
    char text[MESSAGE_SIZE];
    char* out = text;
    char* const end = text + sizeof text;
    for (const char* at = format; *at != '\0'; ++at) {
        if (*at != '%') {
            if (out == end) return false;
            *out++ = *at;
        } else if (at[1] == 'd') {
            const auto [past, error] = std::to_chars(out, end, va_arg(arguments, int));
            if (error != std::errc{}) return false;
            out = past;
            ++at;
        } else {
            return false;
        }
    }
    std::fwrite(text, 1, static_cast<std::size_t>(out - text), stdout);
    return true;
}

}  // namespace

bool read_colour_map(int count)
{
    std::uint8_t map[PALETTE_SIZE * 3];
    if (!read_input_bytes(map, count * 3)) return false;
    set_colours(map, count);
    return true;
}

void print_message(const char* format, ...)
{
    if (std::strchr(format, '%') == nullptr) {
        std::fputs(format, stdout);
    } else {
        va_list arguments;
        va_start(arguments, format);
        va_list plain;
        va_copy(plain, arguments);
        if (!print_without_formatter(format, plain)) std::vprintf(format, arguments);
        va_end(plain);
        va_end(arguments);
    }
    if (messages_to_terminal()) std::fflush(stdout);
}

void read_gif()
{
    read_header();
    clear_frame();
    read_blocks();
    std::fflush(stdout);
    show_picture();
}
