// The frame drawn into a window's surface: blocks of one colour per frame
// pixel, written a row at a time, or the smooth step from the upscaled
// frame, each target pixel weighed from the (at most four) upscaled pixels
// around its centre.
#include "window/picture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/core.h"

namespace {

// Weights of the smooth step are in 256ths.
constexpr int WEIGHT_BITS = 8;
constexpr int WEIGHT_ONE = 1 << WEIGHT_BITS;

// The frame's colours as pixel values of the target's format.
using PixelColours = std::array<Uint32, PALETTE_SIZE>;

PixelColours pixel_colours(const SDL_PixelFormat& format, const Colours& colours)
{
    PixelColours values{};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = SDL_MapRGB(&format, colours[i].r, colours[i].g, colours[i].b);
    return values;
}

Uint32* target_row(SDL_Surface& target, int y)
{
    return reinterpret_cast<Uint32*>(static_cast<std::uint8_t*>(target.pixels) + y * target.pitch);
}

// Writes the frame at `area`'s corner, each pixel `across` x `down` target
// pixels: one target row is made per frame row, then copied down.
void draw_blocks(SDL_Surface& target, const SDL_Rect& area, int across, int down, const FrameBuffer& frame,
                 const PixelColours& values)
{
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        const std::uint8_t* source = frame.pixels.data() + FRAME_WIDTH * y;
        Uint32* first = target_row(target, area.y + y * down) + area.x;
        Uint32* out = first;
        for (int x = 0; x < FRAME_WIDTH; ++x, out += across) std::fill_n(out, across, values[source[x]]);
        for (int copy = 1; copy < down; ++copy)
            std::memcpy(target_row(target, area.y + y * down + copy) + area.x, first,
                        static_cast<std::size_t>(area.w) * sizeof(Uint32));
    }
}

// One axis of the smooth step: for each target place, the frame places of
// the two upscaled pixels its centre lies between and the second's weight.
struct Taps {
    std::vector<int> first, second, weight;
};

Taps taps(int target_size, int frame_size, int scale)
{
    const long long upscaled = static_cast<long long>(frame_size) * scale;
    Taps out;
    for (int t = 0; t < target_size; ++t) {
        // The centre of target place t in upscaled pixels, less half a
        // pixel (the place between two upscaled centres), in 256ths.
        const long long centre = std::max(0LL, (2LL * t + 1) * upscaled * WEIGHT_ONE / (2LL * target_size) - WEIGHT_ONE / 2);
        const long long left = std::min(centre >> WEIGHT_BITS, upscaled - 1);
        const long long right = std::min(left + 1, upscaled - 1);
        out.first.push_back(static_cast<int>(left / scale));
        out.second.push_back(static_cast<int>(right / scale));
        out.weight.push_back(out.first.back() == out.second.back() ? 0 : static_cast<int>(centre & (WEIGHT_ONE - 1)));
    }
    return out;
}

// Mixes two colours, `weight` 256ths of the second.
SDL_Color mix(const SDL_Color& a, const SDL_Color& b, int weight)
{
    auto component = [&](Uint8 from, Uint8 to) {
        return static_cast<Uint8>((from * (WEIGHT_ONE - weight) + to * weight + WEIGHT_ONE / 2) >> WEIGHT_BITS);
    };
    return {component(a.r, b.r), component(a.g, b.g), component(a.b, b.b), SDL_ALPHA_OPAQUE};
}

// The smooth step over the area: a target pixel whose four upscaled
// neighbours are one frame pixel takes that pixel's colour as it is.
void draw_smooth(SDL_Surface& target, const SDL_Rect& area, int across, int down, const FrameBuffer& frame,
                 const Colours& colours, const PixelColours& values)
{
    const Taps columns = taps(area.w, FRAME_WIDTH, across);
    const Taps rows = taps(area.h, FRAME_HEIGHT, down);
    for (int y = 0; y < area.h; ++y) {
        const std::uint8_t* upper = frame.pixels.data() + FRAME_WIDTH * rows.first[static_cast<std::size_t>(y)];
        const std::uint8_t* lower = frame.pixels.data() + FRAME_WIDTH * rows.second[static_cast<std::size_t>(y)];
        const int row_weight = rows.weight[static_cast<std::size_t>(y)];
        Uint32* out = target_row(target, area.y + y) + area.x;
        for (std::size_t x = 0; x < static_cast<std::size_t>(area.w); ++x) {
            const int left = columns.first[x], right = columns.second[x], weight = columns.weight[x];
            const std::uint8_t top_left = upper[left];
            if (weight == 0 && row_weight == 0) {
                out[x] = values[top_left];
                continue;
            }
            const SDL_Color top = mix(colours[top_left], colours[upper[right]], weight);
            const SDL_Color bottom = mix(colours[lower[left]], colours[lower[right]], weight);
            const SDL_Color colour = mix(top, bottom, row_weight);
            out[x] = SDL_MapRGB(target.format, colour.r, colour.g, colour.b);
        }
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

}  // namespace

SDL_Rect four_by_three_in(int width, int height)
{
    const int across = std::min(width, height * 4 / 3);
    const int down = across * 3 / 4;
    return {(width - across) / 2, (height - down) / 2, across, down};
}

bool draw_picture(SDL_Surface& target, const FrameBuffer& frame, const Colours& colours)
{
    const SDL_Rect area = four_by_three_in(target.w, target.h);
    draw_bars(target, area);
    if (area.w < 1 || area.h < 1) return true;
    if (SDL_LockSurface(&target) != 0) return false;
    const PixelColours values = pixel_colours(*target.format, colours);
    // The smallest whole scales that reach the area in each direction.
    const int across = (area.w + FRAME_WIDTH - 1) / FRAME_WIDTH;
    const int down = (area.h + FRAME_HEIGHT - 1) / FRAME_HEIGHT;
    if (FRAME_WIDTH * across == area.w && FRAME_HEIGHT * down == area.h)
        draw_blocks(target, area, across, down, frame, values);
    else
        draw_smooth(target, area, across, down, frame, colours, values);
    SDL_UnlockSurface(&target);
    return true;
}
