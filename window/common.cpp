// The window backends' shared parts.
#include "window/common.h"

#include <algorithm>
#include <iterator>

namespace {

// What follows the picture's name in the window's title.
constexpr const char* TITLE_SUFFIX = " - Tarnwick GIF Viewer (any key closes)";

}  // namespace

std::string window_title(const char* picture_name)
{
    std::string name = picture_name;
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so nothing is erased;
    // "pics/a.gif" loses its first 5 characters.
    name.erase(0, name.find_last_of('/') + 1);
    return printable_text(name.c_str(), true) + TITLE_SUFFIX;
}

WindowSize first_size_within(int width, int height)
{
    // Whole division in both directions, the tighter one deciding: 3840x2160 gives min(2, 1) = 1,
    // so 1600x1200.
    const int multiple = std::min(width / EXACT_WIDTH, height / EXACT_HEIGHT);
    if (multiple >= 1) return {EXACT_WIDTH * multiple, EXACT_HEIGHT * multiple};
    // An area narrower than 1600 or lower than 1200 comes here: 1366x768 gives 1024x768.
    const PictureArea fit = four_by_three_in(width, height);
    return {fit.width, fit.height};
}

bool is_modifier_keysym(std::uint32_t keysym)
{
    constexpr std::uint32_t SHIFT_L = 0xFFE1, HYPER_R = 0xFFEE;  // shifts, controls, locks, metas, alts, supers
    constexpr std::uint32_t MODE_SWITCH = 0xFF7E, NUM_LOCK = 0xFF7F, SCROLL_LOCK = 0xFF14;
    constexpr std::uint32_t ISO_LOCK = 0xFE01, ISO_LAST_GROUP_LOCK = 0xFE0F;  // level and group shifts
    constexpr std::uint32_t ISO_LEVEL5_SHIFT = 0xFE11, ISO_LEVEL5_LOCK = 0xFE13;
    // Both ends of each range count; the three single keysyms lie outside the ranges and need
    // their own tests.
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
    // Any mode but 13h closes the window, so setting the mode get_video_mode() reported takes it
    // down.
    if (mode == VIDEO_MODE_13H)
        open_window();
    else
        close_window();
}

void WindowOperations::write_dac_entry(int index, int red, int green, int blue)
{
    // Only the stored palette changes; nothing is shown until copy_to_video_memory().
    set_dac_entry(colours_, index, red, green, blue);
}

void WindowOperations::copy_to_video_memory(const FrameBuffer& frame)
{
    // Stored before show_window(), as drawing() hands the backend this member and would otherwise
    // give it the previous frame.
    video_memory_ = frame;
    show_window();
}

PictureDrawing WindowOperations::drawing(int width, int height) const
{
    // The result keeps references to both members, so it must not outlive this object.
    return {width, height, video_memory_, colours_};
}
