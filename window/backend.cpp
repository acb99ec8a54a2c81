// The display in a window: mode 13h as an SDL2 window whose surface the
// frame is drawn into, through its 256 colours, at 4:3 as a VGA monitor
// showed it.
//
// Only SDL's video subsystem and the window's own surface are used: no
// renderer, so no OpenGL is loaded for a 320x200 picture. SIGINT and
// SIGTERM during the wait close the window and then end the program as the
// signal would have; a lost display connection ends the run at once with
// status 1 (see window_connection.h).
#include "window/window.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>

#include <SDL.h>

#include "window/common.h"
#include "window/picture.h"
#include "window/video.h"
#include "window/wayland.h"
#include "core/core.h"

namespace {

// The frame drawn crisp: 5 screen pixels across and 6 down per frame pixel
// give each pixel the 1 x 1.2 shape it had on a 4:3 monitor.
constexpr int EXACT_WIDTH = FRAME_WIDTH * 5;
constexpr int EXACT_HEIGHT = FRAME_HEIGHT * 6;
// How often the wait for a key looks for a signal, in milliseconds.
constexpr int SIGNAL_POLL_MS = 50;
// What follows the picture's name in the window's title.
constexpr const char* TITLE_SUFFIX = " - Tarnwick GIF Viewer (any key closes)";

// The signal that asked the program to end during the display, or 0.
volatile std::sig_atomic_t ending_signal = 0;
// The signals the display catches (noted, to end after the window is
// closed) and the one it ignores (a write to a lost display connection
// must fail, not kill the program, so that the connection's end is seen).
constexpr int CAUGHT_SIGNALS[] = {SIGINT, SIGTERM, SIGPIPE};
// The handlers in force before the display took these signals over.
struct sigaction previous_actions[std::size(CAUGHT_SIGNALS)];

void note_signal(int signal_number)
{
    ending_signal = signal_number;
}

// The signals taken over for the time of the display: those the program
// was started with ignored stay ignored.
class SignalGuard {
public:
    SignalGuard()
    {
        struct sigaction action{};
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(CAUGHT_SIGNALS); ++i) {
            action.sa_handler = CAUGHT_SIGNALS[i] == SIGPIPE ? SIG_IGN : note_signal;
            sigaction(CAUGHT_SIGNALS[i], nullptr, &previous_actions[i]);
            if (previous_actions[i].sa_handler != SIG_IGN) sigaction(CAUGHT_SIGNALS[i], &action, nullptr);
        }
    }
    ~SignalGuard() { release(); }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

    // Gives the signals back; one that arrived meanwhile is delivered now.
    void release()
    {
        if (!held_) return;
        held_ = false;
        for (std::size_t i = 0; i < std::size(CAUGHT_SIGNALS); ++i)
            sigaction(CAUGHT_SIGNALS[i], &previous_actions[i], nullptr);
        if (ending_signal != 0) std::raise(ending_signal);
    }

private:
    // Whether the signals are still taken over.
    bool held_ = true;
};

// The picture's base name, with control characters shown as '?'.
std::string shown_name(const char* picture_name)
{
    std::string name = picture_name;
    name.erase(0, name.find_last_of('/') + 1);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return name;
}

// The window's first size in pixels: the largest whole multiple of the
// exact scale that fits the area, else the largest 4:3 that does.
SDL_Point first_size_within(int width, int height)
{
    const int multiple = std::min(width / EXACT_WIDTH, height / EXACT_HEIGHT);
    if (multiple >= 1) return {EXACT_WIDTH * multiple, EXACT_HEIGHT * multiple};
    const PictureArea fit = four_by_three_in(width, height);
    return {fit.width, fit.height};
}

// The window's decorations, in points: top, left, bottom, right.
struct Borders {
    int top = 0, left = 0, bottom = 0, right = 0;
};

struct SdlWindowDeleter {
    void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};

class WindowDisplay final : public DisplayOperations {
public:
    WindowDisplay(std::unique_ptr<VideoSession> video, std::string title)
        : video_(std::move(video)), title_(std::move(title))
    {
    }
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
        if (index < 0 || index >= PALETTE_SIZE) return;
        colours_[static_cast<std::size_t>(index)] = {static_cast<Uint8>(widen_dac_component(red)),
                                                     static_cast<Uint8>(widen_dac_component(green)),
                                                     static_cast<Uint8>(widen_dac_component(blue))};
    }

    // The picture becomes visible: the frame with its complete palette.
    void copy_to_video_memory(const FrameBuffer& frame) override
    {
        video_memory_ = frame;
        show_window();
        draw();
    }

    void wait_for_key() override;

private:
    [[noreturn]] void fail(const char* what);
    void shut_down();
    void open_window();
    void show_window();
    void fit_in_usable_bounds(const Borders& borders);
    void draw();
    bool ends_display(const SDL_Event& event);

    // Everything the window needs of SDL, its watch over the X connection
    // included, and the signals taken over while the window is up; the
    // window itself while mode 13h is set.
    std::unique_ptr<VideoSession> video_;
    SignalGuard signals_;
    std::unique_ptr<SDL_Window, SdlWindowDeleter> window_;
    // The window's title.
    std::string title_;
    // The stand-ins for the DAC and for video memory.
    Colours colours_{};
    FrameBuffer video_memory_{};
};

[[noreturn]] void WindowDisplay::fail(const char* what)
{
    print_message("Cannot show the picture's window: %s: %s\n", what, SDL_GetError());
    shut_down();
    end_process(1);
}

// Closes the window and shuts SDL down. Where another client destroyed the
// window, SDL's requests to destroy it again are refused, and the guard's
// handler takes those refusals before it gives Xlib's own handler back.
void WindowDisplay::shut_down()
{
    window_.reset();
    video_->stop();
}

void WindowDisplay::open_window()
{
    window_.reset(SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, EXACT_WIDTH,
                                   EXACT_HEIGHT,
                                   SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
    if (!window_) fail("no window");
    if (video_->connection) video_->connection->watch(window_.get());
    // Keys are all the viewer reads: no text input, no input method.
    SDL_StopTextInput();
    fit_in_usable_bounds({});
}

// Sizes the window to its first size, centred in the display's usable
// area (the desktop less its panels) with its decorations. Counts in
// drawable pixels, so that a HiDPI desktop gets a sharp picture too.
void WindowDisplay::fit_in_usable_bounds(const Borders& borders)
{
    SDL_Rect usable{0, 0, EXACT_WIDTH, EXACT_HEIGHT};
    SDL_GetDisplayUsableBounds(std::max(SDL_GetWindowDisplayIndex(window_.get()), 0), &usable);
    int points_across = 0, points_down = 0, pixels_across = 0, pixels_down = 0;
    SDL_GetWindowSize(window_.get(), &points_across, &points_down);
    SDL_GetWindowSizeInPixels(window_.get(), &pixels_across, &pixels_down);
    const double pixels_per_point =
        points_across > 0 && pixels_across > 0 ? static_cast<double>(pixels_across) / points_across : 1.0;
    const int room_across = usable.w - borders.left - borders.right;
    const int room_down = usable.h - borders.top - borders.bottom;
    const SDL_Point size = first_size_within(static_cast<int>(room_across * pixels_per_point),
                                             static_cast<int>(room_down * pixels_per_point));
    const int across = static_cast<int>(size.x / pixels_per_point);
    const int down = static_cast<int>(size.y / pixels_per_point);
    if (across != points_across || down != points_down) SDL_SetWindowSize(window_.get(), across, down);
    SDL_SetWindowPosition(window_.get(), usable.x + borders.left + (room_across - across) / 2,
                          usable.y + borders.top + (room_down - down) / 2);
}

// Maps the window; once mapped its decorations are known, and where the
// window with them does not fit the usable area it shrinks to the next
// size that does.
void WindowDisplay::show_window()
{
    SDL_ShowWindow(window_.get());
    SDL_RaiseWindow(window_.get());
    // The manager publishes the decorations' sizes as it takes the window
    // over; SDL reads them from the events that say so.
    SDL_PumpEvents();
    Borders borders;
    if (SDL_GetWindowBordersSize(window_.get(), &borders.top, &borders.left, &borders.bottom, &borders.right) != 0)
        return;
    if (borders.top + borders.left + borders.bottom + borders.right > 0) fit_in_usable_bounds(borders);
}

// Draws the frame over the whole window and shows it. A window another
// client destroyed has nothing left to draw on.
void WindowDisplay::draw()
{
    if (video_->connection && video_->connection->window_destroyed()) return;
    SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
    if (surface == nullptr) fail("no surface to draw on");
    // Drawn at 32 bits, then converted to the window's format.
    std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> wide(
        SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_XRGB8888), SDL_FreeSurface);
    if (!wide) fail("cannot draw the picture");
    PictureDrawing(surface->w, surface->h, video_memory_, colours_)
        .draw_rows(static_cast<std::uint32_t*>(wide->pixels), wide->pitch / 4, 0, surface->h);
    if (SDL_BlitSurface(wide.get(), nullptr, surface, nullptr) != 0) fail("cannot draw the picture");
    SDL_UpdateWindowSurface(window_.get());
}

// Keys that only modify or lock others, which alone do not end the display.
bool is_modifier(SDL_Scancode key)
{
    return (key >= SDL_SCANCODE_LCTRL && key <= SDL_SCANCODE_RGUI) || key == SDL_SCANCODE_MODE ||
           key == SDL_SCANCODE_CAPSLOCK || key == SDL_SCANCODE_NUMLOCKCLEAR || key == SDL_SCANCODE_SCROLLLOCK;
}

// A first press of an ordinary key, or the window closed or destroyed.
bool WindowDisplay::ends_display(const SDL_Event& event)
{
    if (video_->connection && video_->connection->window_destroyed(event)) return true;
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
    if (event.type != SDL_WINDOWEVENT) return false;
    return event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED;
}

void WindowDisplay::wait_for_key()
{
    SDL_Event event;
    for (;;) {
        if (ending_signal != 0) {
            // Closing the window gives the signal's handler back, which
            // delivers it; a signal that does not end the program ends it
            // as the signal's default would have.
            const int signal_number = ending_signal;
            shut_down();
            signals_.release();
            std::_Exit(128 + signal_number);
        }
        if (!SDL_WaitEventTimeout(&event, SIGNAL_POLL_MS)) continue;
        if (ends_display(event)) return;
        if (needs_redraw(event)) draw();
    }
}

}  // namespace

std::unique_ptr<DisplayOperations> open_window_display(const char* picture_name)
{
    if (std::getenv("WAYLAND_DISPLAY") != nullptr)
        if (auto window = open_wayland_window(window_title(picture_name))) return window;
    auto video = std::make_unique<VideoSession>();
    if (!video->start()) return nullptr;
    return std::make_unique<WindowDisplay>(std::move(video), shown_name(picture_name) + TITLE_SUFFIX);
}
