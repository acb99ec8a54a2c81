// The display in a window on the desktop's display server.
#pragma once

#include <memory>

#include "display/display.h"

// A window titled with the picture's name, or nullptr where no window can
// be opened here.
std::unique_ptr<DisplayOperations> open_window_display(const char* picture_name);

// Why a display server that answered could not show the window (a Wayland
// compositor that gives it no keyboard), or nullptr: the reason to give
// where no other display shows the picture either.
const char* window_refusal();
