// The start-up benchmark's second floor: the strip program's window drawn
// instead from one shared-memory image of the window's whole size (MIT-SHM),
// filled once and put on each Expose; a key ends it.
//
//   tgview_floor_window_shm PICTURE [WIDTH HEIGHT]      (default 1600x1200)
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/shm.h>

#include "bench/startup/palette_picture.h"

int main(int argc, char** argv)
{
    static PalettePicture picture;
    if (argc < 2 || !read_palette_picture(argv[1], picture)) return 2;
    const int width = argc > 3 ? std::atoi(argv[2]) : 1600;
    const int height = argc > 3 ? std::atoi(argv[3]) : 1200;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || !XShmQueryExtension(display)) return 1;
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                              static_cast<unsigned>(height), 0, 0, BlackPixel(display, screen));
    XSetWindowBackgroundPixmap(display, window, None);  // the picture covers it: no clearing first
    XSelectInput(display, window, ExposureMask | KeyPressMask);
    XMapWindow(display, window);
    const GC gc = XCreateGC(display, window, 0, nullptr);

    XShmSegmentInfo segment{};
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, nullptr, &segment,
                                    static_cast<unsigned>(width), static_cast<unsigned>(height));
    segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line * height), IPC_CREAT | 0600);
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    XShmAttach(display, &segment);
    XSync(display, False);
    shmctl(segment.shmid, IPC_RMID, nullptr);  // gone once both sides let go
    scale_rows(picture, width, height, 0, height, reinterpret_cast<std::uint32_t*>(image->data));
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == Expose && event.xexpose.count == 0) {
            XShmPutImage(display, window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
                         static_cast<unsigned>(height), False);
            XFlush(display);
        }
        if (event.type == KeyPress) break;
    }
    XShmDetach(display, &segment);
    XCloseDisplay(display);
    shmdt(segment.shmaddr);
    return 0;
}
