// The display replaced at link time: records what it was asked to show.
#include "display/display.h"
#include "gif/gif.h"

namespace {

// Whether show_picture was called since the last take.
bool shown = false;
// Copies of the frame and palette as they were when shown.
FrameBuffer shown_frame;
Palette shown_palette;

}  // namespace

bool recorder_take(FrameBuffer& frame, Palette& colours)
{
    const bool was_shown = shown;
    if (shown) {
        frame = shown_frame;
        colours = shown_palette;
    }
    shown = false;
    return was_shown;
}

void set_picture_name(const char*) {}

void show_picture()
{
    shown_frame = frame_buffer();
    shown_palette = palette();
    shown = true;
}
