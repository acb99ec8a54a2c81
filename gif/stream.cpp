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

// The per-block notices, each as a file or a pipe gets it (see print_notice).
constexpr char EXTENSION_NOTICE[] = "Skipping an extension block.\n";
constexpr char IMAGE_NOTICE[] = "Decoding an image...";

void print_notice(std::string_view text);
void finish_notice_line();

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
        print_message("Note: a later GIF version; its extensions (transparency, timing) are skipped.\n");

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
    const auto n = static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < n; ++i) {
        the_palette.red[i] = rgb[3 * i];
        the_palette.green[i] = rgb[3 * i + 1];
        the_palette.blue[i] = rgb[3 * i + 2];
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

// Cursor controls for the notices on a terminal: one line up, and the rest
// of the line erased.
constexpr char CURSOR_UP[] = "\x1b[A";
constexpr char ERASE_TO_LINE_END[] = "\x1b[K";

// Messages to a terminal are flushed as they are printed, so that each one
// is seen at once; to a file or a pipe they wait in the stdio buffer until
// the picture is shown or the process ends.
bool messages_to_terminal()
{
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

// Whether the per-block notices take each other's place on one line: on a
// terminal that moves its cursor, not one that calls itself dumb (as an
// editor's shell window does).
bool notices_share_a_line()
{
    static const bool share = [] {
        const char* term = std::getenv("TERM");
        return messages_to_terminal() && !(term && std::strcmp(term, "dumb") == 0);
    }();
    return share;
}

// Where the last per-block notice stands, relative to the cursor.
enum class NoticeLine {
    NONE,   // not next to the cursor: the next message starts where the cursor is
    OPEN,   // on the cursor's line, which has not been ended
    ABOVE,  // on the line above, gone over by a message that began with '\r'
};
// The last notice's place, for the next notice and the next message.
NoticeLine notice_line = NoticeLine::NONE;

void write_text(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// The extension and image notices. To a file or a pipe each is written as
// it stands (the image notice's line is ended by the image reader's line
// blanking). On a terminal each notice overwrites the one before, on the
// line where that one was, so that a file of any length leaves one notice.
void print_notice(std::string_view text)
{
    if (notices_share_a_line()) {
        if (notice_line == NoticeLine::ABOVE) std::fputs(CURSOR_UP, stdout);
        if (text.ends_with('\n')) text.remove_suffix(1);
        std::fputc('\r', stdout);
        write_text(text);
        std::fputs(ERASE_TO_LINE_END, stdout);
        notice_line = NoticeLine::OPEN;
    } else {
        finish_notice_line();
        write_text(text);
        notice_line = text.ends_with('\n') ? NoticeLine::NONE : NoticeLine::OPEN;
    }
    if (messages_to_terminal()) std::fflush(stdout);
}

// Ends the line of a notice that is still open, so that what follows (a
// message, the shell's prompt) starts on a line of its own.
void finish_notice_line()
{
    if (notice_line != NoticeLine::OPEN) return;
    std::fputc('\n', stdout);
    notice_line = NoticeLine::NONE;
}

// The longest message that is filled in without the formatter.
constexpr std::size_t MESSAGE_SIZE = 256;

// Where a message's text is filled in: in place when it is short enough.
struct MessageText {
    char in_place[MESSAGE_SIZE];
    std::string spilled;
};

// Fills in a message whose only conversions are plain %d and %s, as the
// formatter would, but without it; the text's length, or -1 for any other
// conversion or a text longer than MESSAGE_SIZE.
std::ptrdiff_t fill_in_plainly(const char* format, va_list arguments, char* text)
{
    char* out = text;
    char* const end = text + MESSAGE_SIZE;
    for (const char* at = format; *at != '\0'; ++at) {
        if (*at != '%') {
            if (out == end) return -1;
            *out++ = *at;
        } else if (at[1] == 'd') {
            const auto [past, error] = std::to_chars(out, end, va_arg(arguments, int));
            if (error != std::errc{}) return -1;
            out = past;
            ++at;
        } else if (at[1] == 's') {
            for (const char* from = va_arg(arguments, const char*); *from != '\0'; ++from) {
                if (out == end) return -1;
                *out++ = *from;
            }
            ++at;
        } else {
            return -1;
        }
    }
    return out - text;
}

// A message's text: the format itself when it has no conversion, else
// filled in, through the formatter where it must.
std::string_view fill_in(const char* format, va_list arguments, MessageText& room)
{
    if (std::strchr(format, '%') == nullptr) return format;
    va_list plain;
    va_copy(plain, arguments);
    const std::ptrdiff_t length = fill_in_plainly(format, plain, room.in_place);
    va_end(plain);
    if (length >= 0) return {room.in_place, static_cast<std::size_t>(length)};
    va_list counting;
    va_copy(counting, arguments);
    const int needed = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    if (needed <= 0) return {};
    room.spilled.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(room.spilled.data(), room.spilled.size(), format, arguments);
    room.spilled.resize(static_cast<std::size_t>(needed));
    return room.spilled;
}

}  // namespace

bool read_colour_map(int count)
{
    std::uint8_t map[PALETTE_SIZE * 3];
    if (!read_input_bytes(map, count * 3)) return false;
    set_colours(map, count);
    return true;
}

// A message that begins with '\r' goes over an open notice's line (the
// image reader's line blanking and failures); any other first ends it.
void print_message(const char* format, ...)
{
    MessageText room;
    va_list arguments;
    va_start(arguments, format);
    const std::string_view text = fill_in(format, arguments, room);
    va_end(arguments);
    if (!text.starts_with('\r')) finish_notice_line();
    write_text(text);
    if (notice_line == NoticeLine::OPEN && text.ends_with('\n')) notice_line = NoticeLine::ABOVE;
    else if (notice_line != NoticeLine::OPEN) notice_line = NoticeLine::NONE;
    if (messages_to_terminal()) std::fflush(stdout);
}

void read_gif()
{
    notice_line = NoticeLine::NONE;
    read_header();
    clear_frame();
    read_blocks();
    finish_notice_line();
    std::fflush(stdout);
    show_picture();
}
