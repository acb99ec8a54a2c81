// The display in a window.
#include "display/display.h"

std::unique_ptr<DisplayOperations> open_window_display(const char*)
{
    return nullptr;
}
