// show_picture over the display operations, and the choice of backend.
#include "display/display.h"

#include <cstddef>
#include <string>

#include "gif/gif.h"

namespace {

// The backend of the display in progress.
DisplayOperations* active = nullptr;
// The picture's file name, for a window title.
std::string picture_name;

// The backend this machine can show pictures on: a window where one can be
// opened, else the terminal, else none.
std::unique_ptr<DisplayOperations> open_display()
{
    if (auto window = open_window_display(picture_name.c_str())) return window;
    return open_terminal_display();
}

}  // namespace

void set_picture_name(const char* name)
{
    picture_name = name;
}

void load_graphics_mode()
{
    active->set_video_mode(VIDEO_MODE_13H);
    const Palette& colours = palette();
    for (std::size_t i = 0; i < PALETTE_SIZE; ++i)
        active->write_dac_entry(static_cast<int>(i), colours.red[i] >> 2, colours.green[i] >> 2,
                                colours.blue[i] >> 2);
}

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

void show_picture()
{
    std::unique_ptr<DisplayOperations> display = open_display();
    if (!display) {
        print_message("No display is available to show the picture on.\n");
        end_process(1);
    }
    show_picture_on(*display);
}
