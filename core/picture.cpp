// The shared picture: the frame and the palette.
#include "core/core.h"

namespace {

// The frame the driver handed over.
FrameBuffer* the_frame = nullptr;
// The colours the file's colour maps set; all black before the first.
Palette the_palette;

}  // namespace

void use_frame_buffer(FrameBuffer* frame)
{
    the_frame = frame;
}

FrameBuffer& frame_buffer()
{
    return *the_frame;
}

Palette& palette()
{
    return the_palette;
}
