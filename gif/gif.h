// GIF stream reading: the picture file in, a frame of palette indices and
// its palette out.
//
// The run is procedural over module-level state: the driver hands over the
// frame (core.h), the open file and what shows the picture; read_gif walks
// the file and finally shows the picture through what it was given. Every
// fatal error prints its message and ends the run through end_process with
// status 1, before the display is touched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/core.h"

constexpr int MAX_SCREEN_WIDTH = 320;
constexpr int MAX_SCREEN_HEIGHT = 200;
// The byte source reads the file in blocks of this many bytes.
constexpr int INPUT_BUFFER_SIZE = 4096;

// The logical screen as the header gives it.
struct ScreenDescriptor {
    std::uint16_t width;
    std::uint16_t height;
    int colour_count;  // 2 to 256
};

// The logical screen of the file being read.
const ScreenDescriptor& screen_descriptor();

// The open picture file, read only through the reader's byte source.
void set_input_handle(int handle);
// Serves `size` bytes from `data` in place of the file, from the first, with
// the same statuses (the end of the file after the last), until
// set_input_handle is called again; the buffer is emptied. The bytes must
// stay in place while they are read. For tests and fuzzers, so that the
// whole reading path runs with no file.
void set_input_memory(const std::uint8_t* data, std::size_t size);
// Empties the byte source's buffer, so that the next byte comes from a
// fresh read.
void reset_input_buffer();

// Shows the finished frame with its palette and returns after the display
// has been closed again; it may end the run itself.
using ShowPicture = void (*)();
// What read_gif calls once the file is read.
void use_display(ShowPicture show);

// Reads the whole file, decodes its images into the frame and shows the
// picture through what use_display gave. Returns after the display has
// been closed again.
void read_gif();
