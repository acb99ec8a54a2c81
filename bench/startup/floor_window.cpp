// The start-up benchmark's floor: the least an Xlib program does to show the
// viewer's picture in a window of its size. It maps the window and, on each
// Expose, puts the picture scaled to the window in strips of 40 rows through
// one strip buffer; a key ends it.
//
//   tgview_floor_window PICTURE [WIDTH HEIGHT]      (default 1600x1200)
#include <cstdlib>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "bench/startup/palette_picture.h"

namespace {

constexpr int STRIP_ROWS = 40;

// Puts the whole picture, one strip after another, through `strip`.
void draw(Display* display, Window window, GC gc, XImage* strip, const PalettePicture& picture, int width, int height)
{
    for (int top = 0; top < height; top += STRIP_ROWS) {
        const int rows = top + STRIP_ROWS <= height ? STRIP_ROWS : height - top;
        scale_rows(picture, width, height, top, rows, reinterpret_cast<std::uint32_t*>(strip->data));
        XPutImage(display, window, gc, strip, 0, 0, 0, top, static_cast<unsigned>(width), static_cast<unsigned>(rows));
    }
    XFlush(display);
}

}  // namespace

int main(int argc, char** argv)
{
    static PalettePicture picture;
    if (argc < 2 || !read_palette_picture(argv[1], picture)) return 2;
    const int width = argc > 3 ? std::atoi(argv[2]) : 1600;
    const int height = argc > 3 ? std::atoi(argv[3]) : 1200;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1;
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                              static_cast<unsigned>(height), 0, 0, BlackPixel(display, screen));
    XSetWindowBackgroundPixmap(display, window, None);  // the picture covers it: no clearing first
    XSelectInput(display, window, ExposureMask | KeyPressMask);
    XMapWindow(display, window);
    const GC gc = XCreateGC(display, window, 0, nullptr);

    std::vector<std::uint32_t> rows(static_cast<std::size_t>(width) * STRIP_ROWS);
    XImage* strip = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(rows.data()), static_cast<unsigned>(width), STRIP_ROWS, 32, 0);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == Expose && event.xexpose.count == 0) draw(display, window, gc, strip, picture, width, height);
        if (event.type == KeyPress) break;
    }
    strip->data = nullptr;
    XDestroyImage(strip);
    XCloseDisplay(display);
    return 0;
}
