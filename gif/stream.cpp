// Stream parser: header, global colour map and the block sequence.
#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

#include "gif/reader.h"

namespace {

constexpr int HEADER_SIZE = 13;
constexpr int EXTENSION_INTRODUCER = 0x21;  // '!'
constexpr int IMAGE_SEPARATOR = 0x2C;       // ','
constexpr int TRAILER = 0x3B;               // ';'
constexpr int GLOBAL_MAP_FLAG = 0x80;

// The logical screen of the file being read.
ScreenDescriptor the_screen;
// What shows the picture once the file is read, as the driver gave it.
ShowPicture show_the_picture = nullptr;

// The per-block notices, each as a file or a pipe gets it (see print_notice).
constexpr char EXTENSION_NOTICE[] = "Skipping an extension block.\n";
constexpr char IMAGE_NOTICE[] = "Decoding an image...";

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
    Palette& colours = palette();
    for (auto* component : {&colours.red, &colours.green, &colours.blue})
        std::fill(component->begin() + from, component->end(), std::uint8_t{0});
}

void read_header()
{
    std::uint8_t header[HEADER_SIZE];
    if (!read_input_bytes(header, HEADER_SIZE)) fail("Cannot read the GIF header.\n");
    if (std::memcmp(header, "GIF", 3) != 0) fail("This is not a GIF file.\n");
    if (std::memcmp(header + 3, "87a", 3) != 0)
        print_message("Note: a GIF version other than 87a; transparency and timing are not applied.\n");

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

// Sets palette entries 0 to count - 1 from `rgb`, three bytes an entry.
void set_colours(const std::uint8_t* rgb, int count)
{
    Palette& colours = palette();
    const auto n = static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < n; ++i) {
        colours.red[i] = rgb[3 * i];
        colours.green[i] = rgb[3 * i + 1];
        colours.blue[i] = rgb[3 * i + 2];
    }
}

// Skips an extension block after its introducer. An end of file or read
// failure anywhere in it ends the run without a message.
void skip_extension()
{
    print_notice(EXTENSION_NOTICE);
    (void)next_input_byte();  // the label, whatever it is
    for (;;) {
        const int length = next_input_byte();
        if (length == 0) return;
        std::uint8_t skipped[255];
        if (length < 0 || !read_input_bytes(skipped, length)) {
            finish_notice_line();
            end_process(1);
        }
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
            print_notice(IMAGE_NOTICE);
            read_image();
        }
        // Any other byte between blocks is skipped.
    }
}

}  // namespace

void use_display(ShowPicture show)
{
    show_the_picture = show;
}

const ScreenDescriptor& screen_descriptor()
{
    return the_screen;
}

bool read_colour_map(int count)
{
    std::uint8_t map[PALETTE_SIZE * 3];
    if (!read_input_bytes(map, count * 3)) return false;
    set_colours(map, count);
    return true;
}

void read_gif()
{
    reset_notices();
    read_header();
    clear_frame();
    read_blocks();
    finish_notice_line();
    std::fflush(stdout);
    show_the_picture();
}
