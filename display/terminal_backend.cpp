// The display in the terminal.
#include "display/display.h"

std::unique_ptr<DisplayOperations> open_terminal_display()
{
    return nullptr;
}
