// What the window backends share: the window as a display (its stand-ins
// for the DAC and video memory), its title, its first size, the keys that
// do not end it. The signals taken over while it is up are the screen's
// (screen/screen.h).
#pragma once

#include <cstdint>
#include <string>

#include "display/display.h"
#include "screen/screen.h"

// The frame drawn crisp: 5 screen pixels across and 6 down per frame pixel
// give each pixel the 1 x 1.2 shape it had on a 4:3 monitor.
constexpr int EXACT_WIDTH = FRAME_WIDTH * 5;
constexpr int EXACT_HEIGHT = FRAME_HEIGHT * 6;

// The window's title: the picture's base name, every control character
// and every byte that is no part of a UTF-8 character escaped, then what
// the viewer is and how to close it. Always valid UTF-8.
std::string window_title(const char* picture_name);

// A size in pixels.
struct WindowSize {
    int width = 0;
    int height = 0;
};

// The window's first size within an area of width x height pixels: the
// largest whole multiple of the exact scale that fits, else the largest
// 4:3 size that does.
WindowSize first_size_within(int width, int height);

// Keys that only modify or lock others, which alone do not end the
// display: by X keysym (as Xlib and xkbcommon give them) and by Linux
// input event code (as a Wayland keyboard gives them, less 8 from XKB's).
bool is_modifier_keysym(std::uint32_t keysym);
bool is_modifier_key_code(std::uint32_t code);

// A window as a display: mode 13h is the window, the text mode its
// absence. The palette and the frame are kept as the backend's stand-ins
// for the DAC and video memory; the backend opens, shows and closes the
// window and waits for the key.
class WindowOperations : public DisplayOperations {
public:
    // The desktop stands in for the text mode the program was started in.
    int get_video_mode() override { return VIDEO_MODE_TEXT; }
    void set_video_mode(int mode) override;
    void write_dac_entry(int index, int red, int green, int blue) override;
    // The picture becomes visible: the frame with its complete palette.
    void copy_to_video_memory(const FrameBuffer& frame) override;

protected:
    virtual void open_window() = 0;
    virtual void show_window() = 0;
    virtual void close_window() = 0;

    // The picture drawn over a window of width x height pixels.
    PictureDrawing drawing(int width, int height) const;

private:
    // The stand-ins for the DAC and for video memory.
    Colours colours_{};
    FrameBuffer video_memory_{};
};
