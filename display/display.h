// The display: the finished frame on the screen with its palette, until one
// key is struck.
//
// The display is written once over a small set of operations that stand in
// for a PC's video BIOS, DAC ports and video memory; a backend (the window,
// window.h, or the terminal, terminal.h) realises them.
#pragma once

#include "core/core.h"

// The text mode the display returns to, and the 320x200 256-colour mode.
constexpr int VIDEO_MODE_TEXT = 0x03;
constexpr int VIDEO_MODE_13H = 0x13;

// The operations the display needs. Components are 6-bit (0..63).
class DisplayOperations {
public:
    virtual ~DisplayOperations() = default;
    virtual int get_video_mode() = 0;
    virtual void set_video_mode(int mode) = 0;
    virtual void write_dac_entry(int index, int red, int green, int blue) = 0;
    virtual void copy_to_video_memory(const FrameBuffer& frame) = 0;
    virtual void wait_for_key() = 0;
};

// A 6-bit DAC component widened to 8 bits by bit replication, as a VGA
// monitor shows it: 0 stays 0, 63 becomes 255.
constexpr int widen_dac_component(int value)
{
    return (value << 2) | (value >> 4);
}

// Shows frame_buffer() with palette() over `operations`: the saved mode,
// mode 13h with the palette loaded, the frame copied, one key, the saved
// mode again.
void show_picture_on(DisplayOperations& operations);
