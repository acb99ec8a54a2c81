// The display in a window on a Wayland compositor, drawn into shared
// memory (no OpenGL). libwayland-client, and libdecor where the compositor
// leaves the decorations to the client, are loaded only when such a window
// is opened.
#pragma once

#include <memory>
#include <string>

#include "display/display.h"

// A window with this title on the compositor WAYLAND_DISPLAY names, or
// nullptr where that is not set, libwayland-client cannot be loaded, no
// compositor answers there or the compositor has no keyboard to give the
// window (then `refusal` says so: a window that can take no key is not
// one to show the picture in).
std::unique_ptr<DisplayOperations> open_wayland_window(const std::string& title, std::string& refusal);
