// The display on a Linux virtual console: the picture drawn in the
// console's own video mode through KMS on the card that drives it (the
// framebuffer device where no DRM card is there), the keys read from the
// console, and the console given back as it was.
#pragma once

#include <memory>

#include "display/display.h"

// The console tgview was started on, or nullptr where the controlling
// terminal is no virtual console (a pty, SSH) or its card cannot be had
// (no access, another program holds it, no device). Nothing is printed.
std::unique_ptr<DisplayOperations> open_console_display();
