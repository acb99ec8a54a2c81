// The display: the finished frame on the screen with its palette, until one
// key is struck.
//
// show_picture and load_graphics_mode are written once over a small set of
// display operations that stand in for a PC's video BIOS, DAC ports and
// video memory; a backend (a window, or the terminal) realises them.
#pragma once

#include <memory>

struct FrameBuffer;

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

// Names the picture being shown (a window's title uses it).
void set_picture_name(const char* name);

// Shows frame_buffer() with palette() and returns after one key and the
// restore. Where no display can be opened it prints why and ends the run
// with status 1.
void show_picture();

// Sets mode 13h and loads all 256 palette entries, as 6-bit components.
void load_graphics_mode();

// Runs show_picture over the given operations instead of the chosen backend.
void show_picture_on(DisplayOperations& operations);

// The backends, each nullptr where it cannot show anything here. A window
// titled with the picture's name; the controlling terminal.
std::unique_ptr<DisplayOperations> open_window_display(const char* picture_name);
std::unique_ptr<DisplayOperations> open_terminal_display();
