// The start-up benchmark's RENDER floor: the least a program does to show
// the viewer's picture through the X server's scaling. It sends the
// 320x200 picture once into a pixmap and, on each Expose, has the server
// scale it into the window by nearest sampling in one composite (the
// window's size a whole multiple of 320x200 gives exact blocks; other
// sizes are stretched, no smooth step). RENDER's questions go out without
// a wait, through XCB on Xlib's connection, and the picture before the
// window is mapped, so that nothing waits on them. A key ends it.
//
//   tgview_floor_window_render PICTURE [WIDTH HEIGHT]      (default 1600x1200)
#include <cstdlib>
#include <cstring>
#include <vector>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/render.h>

#include "bench/startup/palette_picture.h"

namespace {

// The picture format of the screen's visual, from the formats reply.
xcb_render_pictformat_t visual_format(const xcb_render_query_pict_formats_reply_t* reply, xcb_visualid_t visual)
{
    for (auto screens = xcb_render_query_pict_formats_screens_iterator(reply); screens.rem;
         xcb_render_pictscreen_next(&screens))
        for (auto depths = xcb_render_pictscreen_depths_iterator(screens.data); depths.rem;
             xcb_render_pictdepth_next(&depths)) {
            const xcb_render_pictvisual_t* visuals = xcb_render_pictdepth_visuals(depths.data);
            for (int i = 0; i < xcb_render_pictdepth_visuals_length(depths.data); ++i)
                if (visuals[i].visual == visual) return visuals[i].format;
        }
    return 0;
}

// 16.16 fixed point.
xcb_render_fixed_t fixed(double value)
{
    return static_cast<xcb_render_fixed_t>(value * 65536 + 0.5);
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
    xcb_connection_t* connection = XGetXCBConnection(display);
    xcb_prefetch_extension_data(connection, &xcb_render_id);
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                              static_cast<unsigned>(height), 0, 0, BlackPixel(display, screen));
    XSetWindowBackgroundPixmap(display, window, None);
    XSelectInput(display, window, ExposureMask | KeyPressMask);
    const GC gc = XCreateGC(display, window, 0, nullptr);

    // The questions, then the picture, then the map: all without a wait.
    const xcb_query_extension_reply_t* render = xcb_get_extension_data(connection, &xcb_render_id);
    if (render == nullptr || !render->present) return 1;
    const auto version = xcb_render_query_version(connection, 0, 11);
    const auto formats = xcb_render_query_pict_formats(connection);
    const Pixmap pixmap = XCreatePixmap(display, window, PICTURE_W, PICTURE_H, 24);
    std::vector<std::uint32_t> pixels(PICTURE_W * PICTURE_H);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = picture.pixel[picture.index[i]];
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), PICTURE_W, PICTURE_H, 32, 0);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, PICTURE_W, PICTURE_H);
    XMapWindow(display, window);
    XFlush(display);

    std::free(xcb_render_query_version_reply(connection, version, nullptr));
    xcb_render_query_pict_formats_reply_t* reply = xcb_render_query_pict_formats_reply(connection, formats, nullptr);
    if (reply == nullptr) return 1;
    const xcb_render_pictformat_t format = visual_format(reply, static_cast<xcb_visualid_t>(XVisualIDFromVisual(DefaultVisual(display, screen))));
    std::free(reply);
    const xcb_render_picture_t source = xcb_generate_id(connection), target = xcb_generate_id(connection);
    xcb_render_create_picture(connection, source, static_cast<xcb_drawable_t>(pixmap), format, 0, nullptr);
    xcb_render_create_picture(connection, target, static_cast<xcb_drawable_t>(window), format, 0, nullptr);
    xcb_render_transform_t transform{};
    transform.matrix11 = fixed(double(PICTURE_W) / width);
    transform.matrix22 = fixed(double(PICTURE_H) / height);
    transform.matrix33 = fixed(1);
    xcb_render_set_picture_transform(connection, source, transform);
    xcb_render_set_picture_filter(connection, source, 7, "nearest", 0, nullptr);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == Expose && event.xexpose.count == 0) {
            xcb_render_composite(connection, XCB_RENDER_PICT_OP_SRC, source, XCB_NONE, target, 0, 0, 0, 0, 0, 0,
                                 static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
            XFlush(display);
        }
        if (event.type == KeyPress) break;
    }
    image->data = nullptr;
    XDestroyImage(image);
    XCloseDisplay(display);
    return 0;
}
