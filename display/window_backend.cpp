// The display in a window: mode 13h as an SDL2 window holding an 8-bit
// indexed 320x200 surface, shown at 4:3 as a VGA monitor showed it.
//
// The backend is a thin DisplayOperations over the module state below, in
// the manner of a palettised SDL2 frame over module-level statics. Only
// SDL's video subsystem is used. SIGINT and SIGTERM during the wait close
// the window and then end the program as the signal would have.
#include "display/display.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include <SDL.h>

#include "gif/gif.h"

namespace {

// The frame drawn crisp: 5 screen pixels across and 6 down per frame pixel
// give each pixel the 1 x 1.2 shape it had on a 4:3 monitor.
constexpr int EXACT_WIDTH = FRAME_WIDTH * 5;
constexpr int EXACT_HEIGHT = FRAME_HEIGHT * 6;
// How often the wait for a key looks for a signal, in milliseconds.
constexpr int SIGNAL_POLL_MS = 50;
constexpr const char* WINDOW_TITLE = "Tarnwick GIF Viewer";

struct SdlDeleter {
    void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
    void operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
    void operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
template <class T>
using SdlPointer = std::unique_ptr<T, SdlDeleter>;

// Whether SDL's video subsystem is started, and so must be shut down.
bool video_started = false;
// The window's title: the program's name and the picture's.
std::string window_title;
// The window and its renderer, while mode 13h is set.
SdlPointer<SDL_Window> window;
SdlPointer<SDL_Renderer> renderer;
// The stand-in for video memory and the DAC: 320x200 palette indices with
// their 256 colours.
SdlPointer<SDL_Surface> video_memory;
// The frame as a texture, made once the frame has been copied; until then
// the window stays hidden.
SdlPointer<SDL_Texture> frame_texture;
// The frame scaled up by whole numbers of pixels, for the smooth scale to
// a window that no exact scale fits, and its scale factors.
SdlPointer<SDL_Texture> upscaled_texture;
int upscaled_across = 0;
int upscaled_down = 0;

// The signal that asked the program to end during the display, or 0.
volatile std::sig_atomic_t ending_signal = 0;
// The handlers that were in force before the display caught these signals.
constexpr int CAUGHT_SIGNALS[] = {SIGINT, SIGTERM};
struct sigaction previous_actions[std::size(CAUGHT_SIGNALS)];
bool signals_caught = false;

void note_signal(int signal_number)
{
    ending_signal = signal_number;
}

// Catches the ending signals, except any the program was started with
// ignored, which stay ignored.
void catch_signals()
{
    struct sigaction action{};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(CAUGHT_SIGNALS); ++i) {
        sigaction(CAUGHT_SIGNALS[i], nullptr, &previous_actions[i]);
        if (previous_actions[i].sa_handler != SIG_IGN) sigaction(CAUGHT_SIGNALS[i], &action, nullptr);
    }
    signals_caught = true;
}

// Gives the signals back; one that arrived meanwhile is delivered now.
void release_signals()
{
    if (!signals_caught) return;
    for (std::size_t i = 0; i < std::size(CAUGHT_SIGNALS); ++i)
        sigaction(CAUGHT_SIGNALS[i], &previous_actions[i], nullptr);
    signals_caught = false;
    if (ending_signal != 0) std::raise(ending_signal);
}

void close_window()
{
    upscaled_texture.reset();
    frame_texture.reset();
    video_memory.reset();
    renderer.reset();
    window.reset();
}

// Closes the window, shuts SDL down and gives the signals back.
void shut_down()
{
    close_window();
    if (video_started) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
        video_started = false;
    }
    release_signals();
}

[[noreturn]] void fail(const char* what)
{
    print_message("Cannot open the picture's window: %s: %s\n", what, SDL_GetError());
    shut_down();
    end_process(1);
}

// Whether a window system is named: a display for X or Wayland, or a video
// driver the user chose for SDL.
bool window_system_named()
{
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("SDL_VIDEODRIVER");
}

// Whether the video driver SDL started puts windows on a desktop: X11 or
// Wayland, or any driver the user chose except SDL's stand-ins, which show
// nothing ("evdev" is the dummy driver reading the console's input).
bool shows_windows(const char* driver)
{
    if (driver == nullptr) return false;
    const std::string name = driver;
    if (name == "dummy" || name == "offscreen" || name == "evdev") return false;
    return std::getenv("SDL_VIDEODRIVER") != nullptr || name == "x11" || name == "wayland";
}

bool start_video()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A picture viewer leaves the desktop's compositor alone.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    video_started = true;
    if (!shows_windows(SDL_GetCurrentVideoDriver())) {
        shut_down();
        return false;
    }
    return true;
}

// The largest 4:3 rectangle centred in an area.
SDL_Rect four_by_three_in(int width, int height)
{
    const int across = std::min(width, height * 4 / 3);
    const int down = across * 3 / 4;
    return {(width - across) / 2, (height - down) / 2, across, down};
}

// The window's first size in pixels: the largest whole multiple of the
// exact scale that fits the usable desktop, else the largest 4:3 that does.
SDL_Point first_size_within(int width, int height)
{
    const int multiple = std::min(width / EXACT_WIDTH, height / EXACT_HEIGHT);
    if (multiple >= 1) return {EXACT_WIDTH * multiple, EXACT_HEIGHT * multiple};
    const SDL_Rect fit = four_by_three_in(width, height);
    return {fit.w, fit.h};
}

// Sizes the hidden window to its first size, counting in drawable pixels
// so that a HiDPI desktop gets a sharp picture too.
void size_window()
{
    SDL_Rect usable{0, 0, EXACT_WIDTH, EXACT_HEIGHT};
    SDL_GetDisplayUsableBounds(std::max(SDL_GetWindowDisplayIndex(window.get()), 0), &usable);
    int points_across = 0, points_down = 0, pixels_across = 0, pixels_down = 0;
    SDL_GetWindowSize(window.get(), &points_across, &points_down);
    SDL_GetRendererOutputSize(renderer.get(), &pixels_across, &pixels_down);
    const double pixels_per_point =
        points_across > 0 && pixels_across > 0 ? static_cast<double>(pixels_across) / points_across : 1.0;
    const SDL_Point size = first_size_within(static_cast<int>(usable.w * pixels_per_point),
                                             static_cast<int>(usable.h * pixels_per_point));
    SDL_SetWindowSize(window.get(), static_cast<int>(size.x / pixels_per_point),
                      static_cast<int>(size.y / pixels_per_point));
    SDL_SetWindowPosition(window.get(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

void open_window()
{
    window.reset(SDL_CreateWindow(window_title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  EXACT_WIDTH, EXACT_HEIGHT,
                                  SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
    if (!window) fail("no window");
    renderer.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_TARGETTEXTURE));
    if (!renderer)
        renderer.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE));
    if (!renderer) fail("no renderer");
    video_memory.reset(SDL_CreateRGBSurfaceWithFormat(0, FRAME_WIDTH, FRAME_HEIGHT, 8, SDL_PIXELFORMAT_INDEX8));
    if (!video_memory) fail("no surface");
    // Keys are all the viewer reads: no text input, no input method.
    SDL_StopTextInput();
    size_window();
}

// The upscaled texture for a picture area: the smallest whole scales that
// reach the area in both directions.
SDL_Texture* upscaled_for(const SDL_Rect& area)
{
    const int across = std::max(1, (area.w + FRAME_WIDTH - 1) / FRAME_WIDTH);
    const int down = std::max(1, (area.h + FRAME_HEIGHT - 1) / FRAME_HEIGHT);
    if (!upscaled_texture || across != upscaled_across || down != upscaled_down) {
        upscaled_texture.reset(SDL_CreateTexture(renderer.get(), SDL_PIXELFORMAT_ARGB8888,
                                                 SDL_TEXTUREACCESS_TARGET, FRAME_WIDTH * across,
                                                 FRAME_HEIGHT * down));
        if (!upscaled_texture) fail("no texture to scale the picture in");
        upscaled_across = across;
        upscaled_down = down;
    }
    // Where the upscale is the area itself, as at 5 by 6, the picture stays
    // exactly as sharp as the nearest-neighbour upscale made it.
    const bool exact = FRAME_WIDTH * across == area.w && FRAME_HEIGHT * down == area.h;
    SDL_SetTextureScaleMode(upscaled_texture.get(), exact ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
    return upscaled_texture.get();
}

// Draws the frame at 4:3 between black bars and presents it.
void draw_frame()
{
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer.get(), &width, &height);
    const SDL_Rect area = four_by_three_in(width, height);
    SDL_Texture* upscaled = upscaled_for(area);

    SDL_SetRenderTarget(renderer.get(), upscaled);
    SDL_RenderCopy(renderer.get(), frame_texture.get(), nullptr, nullptr);
    SDL_SetRenderTarget(renderer.get(), nullptr);
    SDL_SetRenderDrawColor(renderer.get(), 0, 0, 0, SDL_ALPHA_OPAQUE);
    SDL_RenderClear(renderer.get());
    SDL_RenderCopy(renderer.get(), upscaled, nullptr, &area);
    SDL_RenderPresent(renderer.get());
}

void copy_frame(const FrameBuffer& frame)
{
    SDL_LockSurface(video_memory.get());
    auto* row = static_cast<std::uint8_t*>(video_memory->pixels);
    for (int y = 0; y < FRAME_HEIGHT; ++y, row += video_memory->pitch)
        std::memcpy(row, frame.pixels.data() + FRAME_WIDTH * y, FRAME_WIDTH);
    SDL_UnlockSurface(video_memory.get());
}

// The picture becomes visible: the frame with its complete palette.
void show_frame(const FrameBuffer& frame)
{
    copy_frame(frame);
    frame_texture.reset(SDL_CreateTextureFromSurface(renderer.get(), video_memory.get()));
    if (!frame_texture) fail("no texture for the picture");
    SDL_SetTextureScaleMode(frame_texture.get(), SDL_ScaleModeNearest);
    SDL_ShowWindow(window.get());
    SDL_RaiseWindow(window.get());
    draw_frame();
}

// Keys that only modify or lock others, which alone do not end the display.
bool is_modifier(SDL_Scancode key)
{
    return (key >= SDL_SCANCODE_LCTRL && key <= SDL_SCANCODE_RGUI) || key == SDL_SCANCODE_MODE ||
           key == SDL_SCANCODE_CAPSLOCK || key == SDL_SCANCODE_NUMLOCKCLEAR || key == SDL_SCANCODE_SCROLLLOCK;
}

// A first press of an ordinary key, or the window closed.
bool ends_display(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_QUIT:
        return true;
    case SDL_WINDOWEVENT:
        return event.window.event == SDL_WINDOWEVENT_CLOSE;
    case SDL_KEYDOWN:
        return event.key.repeat == 0 && !is_modifier(event.key.keysym.scancode);
    default:
        return false;
    }
}

bool needs_redraw(const SDL_Event& event)
{
    if (event.type == SDL_RENDER_TARGETS_RESET) return true;
    if (event.type != SDL_WINDOWEVENT) return false;
    return event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED;
}

// Ends the program as the signal that arrived during the display would
// have: giving the signal's handler back delivers it, once the window is
// closed.
[[noreturn]] void end_by_signal(int signal_number)
{
    shut_down();
    std::_Exit(128 + signal_number);
}

class WindowDisplay final : public DisplayOperations {
public:
    WindowDisplay() { catch_signals(); }
    ~WindowDisplay() override { shut_down(); }
    WindowDisplay(const WindowDisplay&) = delete;
    WindowDisplay& operator=(const WindowDisplay&) = delete;

    // The desktop stands in for the text mode the program was started in.
    int get_video_mode() override { return VIDEO_MODE_TEXT; }

    void set_video_mode(int mode) override
    {
        if (mode == VIDEO_MODE_13H)
            open_window();
        else
            shut_down();
    }

    void write_dac_entry(int index, int red, int green, int blue) override
    {
        if (!video_memory) return;
        const SDL_Color colour{static_cast<Uint8>(widen_dac_component(red)),
                               static_cast<Uint8>(widen_dac_component(green)),
                               static_cast<Uint8>(widen_dac_component(blue)), SDL_ALPHA_OPAQUE};
        SDL_SetPaletteColors(video_memory->format->palette, &colour, index, 1);
    }

    void copy_to_video_memory(const FrameBuffer& frame) override { show_frame(frame); }

    void wait_for_key() override
    {
        SDL_Event event;
        for (;;) {
            if (ending_signal != 0) end_by_signal(ending_signal);
            if (!SDL_WaitEventTimeout(&event, SIGNAL_POLL_MS)) continue;
            if (ends_display(event)) return;
            if (needs_redraw(event)) draw_frame();
        }
    }
};

}  // namespace

std::unique_ptr<DisplayOperations> open_window_display(const char* picture_name)
{
    if (!window_system_named() || !start_video()) return nullptr;
    window_title = std::string(WINDOW_TITLE) + " - " + picture_name;
    return std::make_unique<WindowDisplay>();
}
