// What every stage of the viewer shares: the frame and its palette, the
// messages on standard output and the one way a failing run ends.
//
// The frame is allocated by the driver and handed over once; the reader
// fills the frame and the palette; the display reads both.
#pragma once

#include <array>
#include <cstdint>
#include <string>

constexpr int FRAME_WIDTH = 320;
constexpr int FRAME_HEIGHT = 200;
constexpr int FRAME_SIZE = FRAME_WIDTH * FRAME_HEIGHT;
constexpr int PALETTE_SIZE = 256;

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

// The shared picture: the frame the driver handed over, and the palette.
void use_frame_buffer(FrameBuffer* frame);
FrameBuffer& frame_buffer();
Palette& palette();

// Prints one message to standard output: at once to a terminal; to a file
// or a pipe, before the picture is shown or the run ends. A message that
// begins with '\r' goes over an open notice's line; any other first ends it.
void print_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A per-block notice. To a file or a pipe it is written as it stands; on a
// terminal that moves its cursor each notice takes the place of the one
// before, on the same line.
void print_notice(const char* text);
// Ends the line of a notice that is still open, so that what follows
// starts on a line of its own.
void finish_notice_line();
// Forgets any notice, as at the start of a file.
void reset_notices();

// `text` as it is printed or shown as a title: every control character
// escaped, so that it stays recognisable and no byte of it is taken by a
// terminal as a command. The controls are the bytes below 0x20, 0x7F, the
// C1 controls U+0080 to U+009F in UTF-8 (0xC2 0x80 to 0xC2 0x9F), the
// bidirectional controls U+202A to U+202E and U+2066 to U+2069 in UTF-8,
// and the bytes 0x80 to 0x9F that are no part of a UTF-8 character; each
// byte of one is written \t, \n, \r, \e or \xHH.
std::string printable_name(const char* text);
// The same, and with `utf8_only` also every byte that is no part of a UTF-8
// character escaped, so that the result is always valid UTF-8 (a window
// title's).
std::string printable_text(const char* text, bool utf8_only);

// A function of a shared library loaded while the program runs (the
// handle dlopen gave), looked up by its name into `function`; false where
// the library has none of that name.
bool find_library_function(void* library, const char* name, void*& function);
template <typename Function>
bool find_function(void* library, const char* name, Function& function)
{
    void* found = nullptr;
    const bool have = find_library_function(library, name, found);
    function = reinterpret_cast<Function>(found);
    return have;
}

// Ends the run with `status`: standard output flushed, then the process
// ends. The one way the program ends on a failure.
[[noreturn]] void end_process(int status);

// Called by end_process in place of the process end, for the tests, the
// benchmarks and the fuzzers, which read many files in one process: it
// must leave by an exception. nullptr gives the process end back.
using EndProcessHook = void (*)(int status);
void set_end_process_hook(EndProcessHook hook);
