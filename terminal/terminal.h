// The display in the controlling terminal: pixels where the terminal
// draws them, else symbols.
#pragma once

#include <memory>

#include "display/display.h"

// The controlling terminal, or nullptr where there is none to draw on.
std::unique_ptr<DisplayOperations> open_terminal_display();
