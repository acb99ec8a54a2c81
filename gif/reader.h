// Within GIF stream reading: the byte source, and what the stream parser
// and the image reader call of each other.
#pragma once

#include <cstdint>

#include "gif/gif.h"

// Byte source statuses (see ByteSource in lzw.h).
constexpr int INPUT_END_OF_FILE = -1;
constexpr int INPUT_READ_FAILURE = -4;

// Buffered byte source: one read per INPUT_BUFFER_SIZE block. Returns the
// next byte as 0..255, INPUT_END_OF_FILE or INPUT_READ_FAILURE.
int next_input_byte();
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

// Sets every pixel of the frame to 0, as it is before the first image.
void clear_frame();

// Reads one image, from the byte after its ',' introducer to the end of its
// data, into the frame.
void read_image();
