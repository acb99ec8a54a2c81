// The start-up probe's picture and its check.
#include "bench/startup/picture_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <X11/Xutil.h>

// Reads the window back from the server and compares it with the picture at the centre of each
// frame pixel, giving an empty string for a match and otherwise a one-line reason. The picture is
// looked for in the largest centred area of the asked aspect, so bars around it are not compared.
std::string differences(Display* display, Window window, const PalettePicture& picture, const Likeness& likeness)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return "the window is gone";
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return "the window cannot be read back";
    const int width = attributes.width, height = attributes.height;
    // The tighter side decides: 1920x1080 at 4:3 gives across 1440, down 1080, left 240 and top 0.
    const int across = std::min(width, height * likeness.aspect_across / likeness.aspect_down);
    const int down = across * likeness.aspect_down / likeness.aspect_across;
    const int left = (width - across) / 2, top = (height - down) / 2;
    int differing = 0;
    char first[160] = "";
    for (int y = 0; y < PICTURE_H; ++y)
        for (int x = 0; x < PICTURE_W; ++x) {
            // Doubling keeps the half pixel in integers: with across 1600, frame pixel 0 covers
            // columns 0 to 4 and is sampled at 2.
            const int wx = left + (2 * x + 1) * across / (2 * PICTURE_W);
            const int wy = top + (2 * y + 1) * down / (2 * PICTURE_H);
            const std::uint32_t got = static_cast<std::uint32_t>(XGetPixel(image, wx, wy)) & 0xffffffu;
            const std::uint32_t want = picture.pixel[picture.index[y * PICTURE_W + x]];
            int worst = 0;
            for (unsigned shift : {0u, 8u, 16u})
                worst = std::max(worst, std::abs(static_cast<int>(got >> shift & 0xffu) - static_cast<int>(want >> shift & 0xffu)));
            if (worst <= likeness.tolerance) continue;
            // Only the first mismatch is described, but counting goes on for the limit below.
            if (differing++ == 0)
                std::snprintf(first, sizeof first, "frame pixel (%d,%d) at (%d,%d) is %06x, not %06x", x, y, wx, wy,
                              got, want);
        }
    XDestroyImage(image);
    if (differing <= likeness.allowed * PICTURE_W * PICTURE_H) return "";
    return std::to_string(width) + "x" + std::to_string(height) + " window: " + std::to_string(differing) +
           " frame pixels differ; " + first;
}
