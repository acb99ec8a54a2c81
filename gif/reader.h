// Within GIF stream reading: what the stream parser and the image reader
// call of each other.
#pragma once

#include "gif/gif.h"

// Reads a colour map of `count` entries (2 to 256, three bytes each: red,
// green, blue) into palette indices 0 to count - 1; false, with the
// palette as it was, when the file ends or a read fails first.
bool read_colour_map(int count);

// Sets every pixel of the frame to 0, as it is before the first image.
void clear_frame();

// Reads one image, from the byte after its ',' introducer to the end of its
// data, into the frame.
void read_image();
