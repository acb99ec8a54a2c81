// The start-up benchmark's baseline: the least an SDL2 program does to show
// a picture of the viewer's exact size through its window's surface, with
// no renderer behind it. It draws a 320x200 pattern at 5x6 screen pixels a
// pixel and waits for a key, a close or SIGTERM.
#include <cstdint>
#include <cstring>

#include <SDL.h>

namespace {

constexpr int WIDTH = 1600;
constexpr int HEIGHT = 1200;

// 320x200 blocks of 5x6 pixels, coloured from their places: each block row
// is made once and copied down.
void draw_pattern(SDL_Surface& surface)
{
    SDL_LockSurface(&surface);
    auto* line = static_cast<std::uint8_t*>(surface.pixels);
    for (int down = 0; down < HEIGHT / 6; ++down) {
        auto* row = reinterpret_cast<Uint32*>(line);
        for (int across = 0; across < WIDTH / 5; ++across) {
            const Uint32 colour = SDL_MapRGB(surface.format, static_cast<Uint8>(across), static_cast<Uint8>(down),
                                             static_cast<Uint8>(across ^ down));
            for (int x = 0; x < 5; ++x) row[across * 5 + x] = colour;
        }
        for (int copy = 1; copy < 6; ++copy) std::memcpy(line + copy * surface.pitch, line, WIDTH * sizeof(Uint32));
        line += 6 * surface.pitch;
    }
    SDL_UnlockSurface(&surface);
}

bool ends(const SDL_Event& event)
{
    return event.type == SDL_QUIT || event.type == SDL_KEYDOWN ||
           (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE);
}

}  // namespace

int main(int, char**)
{
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window* window = SDL_CreateWindow("bare SDL window", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          WIDTH, HEIGHT, 0);
    SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
    if (surface == nullptr || surface->format->BytesPerPixel != 4) return 1;
    draw_pattern(*surface);
    SDL_UpdateWindowSurface(window);
    SDL_Event event;
    while (SDL_WaitEvent(&event) && !ends(event)) {
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED)
            SDL_UpdateWindowSurface(window);
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
