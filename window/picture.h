// The window's picture: the 320x200 frame of palette indices drawn into a
// 32-bit SDL surface at 4:3 between black bars. Where whole scales fill
// the picture area (5x6 at 1600x1200) each frame pixel is an exact block;
// elsewhere the frame is upscaled by the smallest whole scales that reach
// the area and brought down to it in one smooth (bilinear) step, computed
// straight from the frame, so that no upscaled copy is held.
#pragma once

#include <array>

#include <SDL.h>

struct FrameBuffer;

// The 4:3 picture area, as large as fits, centred in a width x height area.
SDL_Rect four_by_three_in(int width, int height);

// The frame's 256 colours, 8 bits a component.
using Colours = std::array<SDL_Color, 256>;

// Draws `frame` in `colours` over the whole of `target`, which has 4 bytes
// a pixel; false (with SDL's error set) where its pixels cannot be reached.
bool draw_picture(SDL_Surface& target, const FrameBuffer& frame, const Colours& colours);
