// The frame drawn into a window's surface: blocks of one colour per frame
// pixel, written row by row, and SDL's linear stretch for the one smooth
// step where no whole scale fits.
#include "display/window_picture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "gif/gif.h"

namespace {

// The frame's colours as pixel values of a surface's format.
using PixelColours = std::array<Uint32, PALETTE_SIZE>;

PixelColours pixel_colours(const SDL_PixelFormat& format, const Colours& colours)
{
    PixelColours values{};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = SDL_MapRGB(&format, colours[i].r, colours[i].g, colours[i].b);
    return values;
}

// Writes the frame at `place` in `target`, each pixel `across` x `down`
// target pixels: one target row is made per frame row, then copied down.
void draw_blocks(SDL_Surface& target, SDL_Point place, int across, int down, const FrameBuffer& frame,
                 const PixelColours& values)
{
    const auto width = static_cast<std::size_t>(FRAME_WIDTH * across);
    std::vector<Uint32> row(width);
    auto* first = static_cast<std::uint8_t*>(target.pixels) + place.y * target.pitch + place.x * 4;
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        const std::uint8_t* source = frame.pixels.data() + FRAME_WIDTH * y;
        Uint32* out = row.data();
        for (int x = 0; x < FRAME_WIDTH; ++x, out += across) std::fill_n(out, across, values[source[x]]);
        for (int copy = 0; copy < down; ++copy, first += target.pitch)
            std::memcpy(first, row.data(), width * sizeof(Uint32));
    }
}

// Fills what lies around the picture area with black.
void draw_bars(SDL_Surface& target, const SDL_Rect& area)
{
    const Uint32 black = SDL_MapRGB(target.format, 0, 0, 0);
    const SDL_Rect bars[] = {
        {0, 0, target.w, area.y},
        {0, area.y + area.h, target.w, target.h - area.y - area.h},
        {0, area.y, area.x, area.h},
        {area.x + area.w, area.y, target.w - area.x - area.w, area.h},
    };
    for (const SDL_Rect& bar : bars)
        if (bar.w > 0 && bar.h > 0) SDL_FillRect(&target, &bar, black);
}

// Runs `draw` with the surface's pixels locked.
template <class Draw>
bool with_pixels(SDL_Surface& surface, Draw draw)
{
    if (SDL_LockSurface(&surface) != 0) return false;
    draw();
    SDL_UnlockSurface(&surface);
    return true;
}

}  // namespace

SDL_Rect four_by_three_in(int width, int height)
{
    const int across = std::min(width, height * 4 / 3);
    const int down = across * 3 / 4;
    return {(width - across) / 2, (height - down) / 2, across, down};
}

SDL_Surface* PictureCanvas::upscaled_for(const SDL_Surface& target, int across, int down)
{
    const int width = FRAME_WIDTH * across, height = FRAME_HEIGHT * down;
    if (!upscaled_ || upscaled_->w != width || upscaled_->h != height ||
        upscaled_->format->format != target.format->format)
        upscaled_.reset(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, target.format->format));
    return upscaled_.get();
}

bool PictureCanvas::draw(SDL_Surface& target, const FrameBuffer& frame, const Colours& colours)
{
    const SDL_Rect area = four_by_three_in(target.w, target.h);
    draw_bars(target, area);
    if (area.w < 1 || area.h < 1) return true;
    const PixelColours values = pixel_colours(*target.format, colours);
    // The smallest whole scales that reach the area in each direction.
    const int across = (area.w + FRAME_WIDTH - 1) / FRAME_WIDTH;
    const int down = (area.h + FRAME_HEIGHT - 1) / FRAME_HEIGHT;
    if (FRAME_WIDTH * across == area.w && FRAME_HEIGHT * down == area.h)
        return with_pixels(target, [&] { draw_blocks(target, {area.x, area.y}, across, down, frame, values); });

    SDL_Surface* upscaled = upscaled_for(target, across, down);
    if (upscaled == nullptr ||
        !with_pixels(*upscaled, [&] { draw_blocks(*upscaled, {0, 0}, across, down, frame, values); }))
        return false;
    SDL_Rect place = area;
    return SDL_SoftStretchLinear(upscaled, nullptr, &target, &place) == 0;
}
