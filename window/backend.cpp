// The window's backend, chosen by the display servers the environment
// names: a Wayland compositor first, then an X server.
#include "window/window.h"

#include <cstdlib>

#include "window/common.h"
#include "window/wayland.h"
#include "window/x11.h"

std::unique_ptr<DisplayOperations> open_window_display(const char* picture_name)
{
    const std::string title = window_title(picture_name);
    if (std::getenv("WAYLAND_DISPLAY") != nullptr)
        if (auto window = open_wayland_window(title)) return window;
    return open_x11_window(title);
}
