// The window's backend, chosen by the display servers the environment
// names: a Wayland compositor first, then an X server.
#include "window/window.h"

#include <cstdlib>
#include <string>

#include "window/common.h"
#include "window/wayland.h"
#include "window/x11.h"

namespace {

// Why a display server that answered cannot show the window, or empty.
std::string refusal;

}  // namespace

std::unique_ptr<DisplayOperations> open_window_display(const char* picture_name)
{
    const std::string title = window_title(picture_name);
    if (std::getenv("WAYLAND_DISPLAY") != nullptr)
        if (auto window = open_wayland_window(title, refusal)) return window;
    return open_x11_window(title);
}

const char* window_refusal()
{
    return refusal.empty() ? nullptr : refusal.c_str();
}
