// GIF stream reading: the picture file in, a frame of palette indices and
// its palette out.
//
// The run is procedural over module-level state: the driver hands over the
// frame and the open file, read_gif walks the file and finally calls
// show_picture (display.h). Every fatal error prints its message and ends
// the run through end_process with status 1, before the display is touched.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr int MAX_SCREEN_WIDTH = 320;
constexpr int MAX_SCREEN_HEIGHT = 200;
constexpr int FRAME_WIDTH = 320;
constexpr int FRAME_HEIGHT = 200;
constexpr int FRAME_SIZE = FRAME_WIDTH * FRAME_HEIGHT;
constexpr int PALETTE_SIZE = 256;
constexpr int INPUT_BUFFER_SIZE = 4096;

// Byte source statuses (see ByteSource in lzw.h).
constexpr int INPUT_END_OF_FILE = -1;
constexpr int INPUT_READ_FAILURE = -4;

// One byte per pixel, a palette index; pixel (x, y) at 320 * y + x.
struct FrameBuffer {
    std::array<std::uint8_t, FRAME_SIZE> pixels;
};

// 8-bit components per palette index.
struct Palette {
    std::array<std::uint8_t, PALETTE_SIZE> red;
    std::array<std::uint8_t, PALETTE_SIZE> green;
    std::array<std::uint8_t, PALETTE_SIZE> blue;
};

// The logical screen as the header gives it.
struct ScreenDescriptor {
    std::uint16_t width;
    std::uint16_t height;
    int colour_count;  // 2 to 256
};

// Shared picture state. The driver owns the frame and hands it over once;
// the parser fills frame and palette; the display reads both.
void use_frame_buffer(FrameBuffer* frame);
FrameBuffer& frame_buffer();
Palette& palette();
const ScreenDescriptor& screen_descriptor();

// The open picture file, read only through the byte source below.
void set_input_handle(int handle);
// Serves `size` bytes from `data` in place of the file, from the first, with
// the same statuses (INPUT_END_OF_FILE after the last), until
// set_input_handle is called again; the buffer is emptied. The bytes must
// stay in place while they are read. For tests and fuzzers, so that the
// whole reading path runs with no file.
void set_input_memory(const std::uint8_t* data, std::size_t size);

// Buffered byte source: one read per 4096-byte block. Returns the next
// byte as 0..255, INPUT_END_OF_FILE or INPUT_READ_FAILURE.
int next_input_byte();
// Empties the buffer, so that the next byte comes from a fresh read.
void reset_input_buffer();
// The same bytes as next_input_byte, up to `wanted` (at least 1) at a time:
// copies them to `to` and returns how many (1..wanted), or
// INPUT_END_OF_FILE or INPUT_READ_FAILURE when none can be had.
int take_input_bytes(std::uint8_t* to, int wanted);
// The next `size` bytes, through as many blocks as they span; false when
// the file ends or a read fails first.
bool read_input_bytes(std::uint8_t* to, int size);

// Reads a colour map of `count` entries (2 to 256, three bytes each: red,
// green, blue) into palette indices 0 to count - 1; false, with the
// palette as it was, when the file ends or a read fails first.
bool read_colour_map(int count);

// Reads the whole file, decodes its images into the frame and shows the
// picture. Returns after the display has been closed again.
void read_gif();

// Sets every pixel of the frame to 0, as it is before the first image.
void clear_frame();

// Reads one image, from the byte after its ',' introducer to the end of its
// data, into the frame.
void read_image();

// Prints one message to standard output: at once to a terminal; to a file
// or a pipe, before the picture is shown or the run ends.
void print_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Ends the run with `status`. The one way the program ends on a failure;
// builds that must survive it (the fuzzers) link their own definition.
[[noreturn]] void end_process(int status);
