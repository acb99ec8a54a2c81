// The start-up programs' picture made from a GIF with giflib, and written
// to the file that the floor programs read.
#pragma once

#include "bench/startup/palette_picture.h"

// The first image of `gif` in a 320x200 frame, its colours as a 6-bit DAC
// shows them; false where giflib cannot read it.
bool picture_from_gif(const char* gif, PalettePicture& picture);
bool write_palette_picture(const char* path, const PalettePicture& picture);
