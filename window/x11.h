// The window on an X server, drawn with Xlib: libX11 is loaded only here,
// where the environment names an X display whose server answers.
#pragma once

#include <memory>
#include <string>

#include "display/display.h"

// A window titled `title` on the X server DISPLAY names, or nullptr where
// none is named, none answers there (said in a message where something
// else answers, or nothing does within a deadline) or Xlib cannot be used.
std::unique_ptr<DisplayOperations> open_x11_window(const std::string& title);
