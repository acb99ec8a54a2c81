// The window's picture: the 320x200 frame of palette indices drawn into a
// 32-bit SDL surface at 4:3 between black bars, each frame pixel an exact
// block where whole scales fill the picture area, else a whole-pixel
// upscale and one smooth step down to the area.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <SDL.h>

struct FrameBuffer;

// The 4:3 picture area, as large as fits, centred in a width x height area.
SDL_Rect four_by_three_in(int width, int height);

// The frame's 256 colours, 8 bits a component.
using Colours = std::array<SDL_Color, 256>;

class PictureCanvas {
public:
    // Draws `frame` in `colours` over the whole of `target`, which has 4
    // bytes a pixel; false (with SDL's error set) where it cannot.
    bool draw(SDL_Surface& target, const FrameBuffer& frame, const Colours& colours);

private:
    struct SurfaceDeleter {
        void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
    };
    // The frame at whole scales, kept from one drawing to the next while
    // the scales and the target's format stay.
    std::unique_ptr<SDL_Surface, SurfaceDeleter> upscaled_;
    SDL_Surface* upscaled_for(const SDL_Surface& target, int across, int down);
};
