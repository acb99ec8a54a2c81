// The display over its operations.
#include "display/display.h"

#include <cstddef>

namespace {

// The backend of the display in progress.
DisplayOperations* active = nullptr;

// Sets mode 13h and loads all 256 palette entries, as 6-bit components.
void load_graphics_mode()
{
    active->set_video_mode(VIDEO_MODE_13H);
    const Palette& colours = palette();
    for (std::size_t i = 0; i < PALETTE_SIZE; ++i)
        active->write_dac_entry(static_cast<int>(i), colours.red[i] >> 2, colours.green[i] >> 2,
                                colours.blue[i] >> 2);
}

}  // namespace

void show_picture_on(DisplayOperations& operations)
{
    active = &operations;
    const int saved_mode = operations.get_video_mode();
    load_graphics_mode();
    operations.copy_to_video_memory(frame_buffer());
    operations.wait_for_key();
    operations.set_video_mode(saved_mode);
    active = nullptr;
}
