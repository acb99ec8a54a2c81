// The window's backend, chosen by the display servers the environment
// names.
#include "window/window.h"

#include "window/common.h"
#include "window/x11.h"

std::unique_ptr<DisplayOperations> open_window_display(const char* picture_name)
{
    const std::string title = window_title(picture_name);
    return open_x11_window(title);
}
