// The window backends' shared parts.
#include "window/common.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace {

// What follows the picture's name in the window's title.
constexpr const char* TITLE_SUFFIX = " - Tarnwick GIF Viewer (any key closes)";

// The signal that asked the program to end while a window was up, or 0.
volatile std::sig_atomic_t ending_signal = 0;
// The signals the window takes over: noted, to end after the window is
// closed, or (SIGPIPE) ignored.
constexpr int CAUGHT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
// The handlers in force before the window took these signals over.
struct sigaction previous_actions[std::size(CAUGHT_SIGNALS)];

void note_signal(int signal_number)
{
    ending_signal = signal_number;
}

}  // namespace

std::string window_title(const char* picture_name)
{
    std::string name = picture_name;
    name.erase(0, name.find_last_of('/') + 1);
    return printable_text(name.c_str(), true) + TITLE_SUFFIX;
}

WindowSize first_size_within(int width, int height)
{
    const int multiple = std::min(width / EXACT_WIDTH, height / EXACT_HEIGHT);
    if (multiple >= 1) return {EXACT_WIDTH * multiple, EXACT_HEIGHT * multiple};
    const PictureArea fit = four_by_three_in(width, height);
    return {fit.width, fit.height};
}

bool is_modifier_keysym(std::uint32_t keysym)
{
    constexpr std::uint32_t SHIFT_L = 0xFFE1, HYPER_R = 0xFFEE;  // shifts, controls, locks, metas, alts, supers
    constexpr std::uint32_t MODE_SWITCH = 0xFF7E, NUM_LOCK = 0xFF7F, SCROLL_LOCK = 0xFF14;
    constexpr std::uint32_t ISO_LOCK = 0xFE01, ISO_LAST_GROUP_LOCK = 0xFE0F;  // level and group shifts
    constexpr std::uint32_t ISO_LEVEL5_SHIFT = 0xFE11, ISO_LEVEL5_LOCK = 0xFE13;
    return (keysym >= SHIFT_L && keysym <= HYPER_R) || keysym == MODE_SWITCH || keysym == NUM_LOCK ||
           keysym == SCROLL_LOCK || (keysym >= ISO_LOCK && keysym <= ISO_LAST_GROUP_LOCK) ||
           (keysym >= ISO_LEVEL5_SHIFT && keysym <= ISO_LEVEL5_LOCK);
}

bool is_modifier_key_code(std::uint32_t code)
{
    // KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_RIGHTSHIFT, KEY_LEFTALT, KEY_CAPSLOCK,
    // KEY_NUMLOCK, KEY_SCROLLLOCK, KEY_RIGHTCTRL, KEY_RIGHTALT, KEY_LEFTMETA,
    // KEY_RIGHTMETA.
    constexpr std::uint32_t MODIFIERS[] = {29, 42, 54, 56, 58, 69, 70, 97, 100, 125, 126};
    return std::find(std::begin(MODIFIERS), std::end(MODIFIERS), code) != std::end(MODIFIERS);
}

void WindowOperations::set_video_mode(int mode)
{
    if (mode == VIDEO_MODE_13H)
        open_window();
    else
        close_window();
}

void WindowOperations::write_dac_entry(int index, int red, int green, int blue)
{
    if (index < 0 || index >= PALETTE_SIZE) return;
    colours_[static_cast<std::size_t>(index)] = {static_cast<std::uint8_t>(widen_dac_component(red)),
                                                 static_cast<std::uint8_t>(widen_dac_component(green)),
                                                 static_cast<std::uint8_t>(widen_dac_component(blue))};
}

void WindowOperations::copy_to_video_memory(const FrameBuffer& frame)
{
    video_memory_ = frame;
    show_window();
}

PictureDrawing WindowOperations::drawing(int width, int height) const
{
    return {width, height, video_memory_, colours_};
}

SignalGuard::SignalGuard()
{
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(CAUGHT_SIGNALS); ++i) {
        action.sa_handler = CAUGHT_SIGNALS[i] == SIGPIPE ? SIG_IGN : note_signal;
        sigaction(CAUGHT_SIGNALS[i], nullptr, &previous_actions[i]);
        if (previous_actions[i].sa_handler != SIG_IGN) sigaction(CAUGHT_SIGNALS[i], &action, nullptr);
    }
}

int SignalGuard::pending()
{
    return ending_signal;
}

void SignalGuard::release()
{
    if (!held_) return;
    held_ = false;
    for (std::size_t i = 0; i < std::size(CAUGHT_SIGNALS); ++i)
        sigaction(CAUGHT_SIGNALS[i], &previous_actions[i], nullptr);
    const int signal_number = ending_signal;
    if (signal_number == 0) return;
    std::raise(signal_number);
    std::_Exit(128 + signal_number);
}
