// The start-up probe's picture: made from a GIF with giflib (the palette
// picture file the floor programs read), and the check that a window's
// content, read back from the server, shows it.
#pragma once

#include <string>

#include <X11/Xlib.h>

#include "bench/startup/palette_gif.h"

// How a window is held to the picture: its picture area has this aspect
// (4:3 for the viewer's screen, 8:5 for a program keeping the pixels
// square) and at most `allowed` of the frame pixels' centres may differ by
// more than `tolerance` in a component.
struct Likeness {
    int aspect_across = 4;
    int aspect_down = 3;
    int tolerance = 0;
    double allowed = 0;
};

// What differs between the window as the server holds it and the picture;
// empty where it shows the picture.
std::string differences(Display* display, Window window, const PalettePicture& picture, const Likeness& likeness);
