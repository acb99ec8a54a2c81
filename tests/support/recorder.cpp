// The display replaced by a recorder of what it was asked to show.
#include "tests/support/run_gif.h"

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

void recorder_show()
{
    shown_frame = frame_buffer();
    shown_palette = palette();
    shown = true;
}
