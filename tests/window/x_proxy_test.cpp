// The proxy display the network tests and the start-up benchmark stand a
// distant X server up with: what it counts of a connection (the replies
// and events before the first drawing on a window, the bytes each way),
// and that it delays and caps what passes.
#include <gtest/gtest.h>

#include <X11/extensions/Xrender.h>

#include "tests/support/x_proxy_run.h"
#include "tests/window/window_harness.h"

namespace {

using namespace window_harness;
using x_session::ProxiedConnection;
using x_session::XProxy;

// A client's resources: a window (never mapped unless a step maps it), a
// pixmap, RENDER pictures on both, and an image of 640x400 (1 MB: Xlib
// sends it in four requests; as a property's value it is one big request).
struct Client {
    Display* display = nullptr;
    Window window = 0;
    Pixmap pixmap = 0;
    Picture window_picture = 0, pixmap_picture = 0;
    GC gc = nullptr;
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(640 * 400, 0x00c08040);
    XImage image{};
    void put(Drawable to) { XPutImage(display, to, gc, &image, 0, 0, 0, 0, 640, 400); }
    void set_property()
    {
        XChangeProperty(display, window, XA_CUT_BUFFER0, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<unsigned char*>(pixels.data()), static_cast<int>(pixels.size() * 4));
    }
};
constexpr unsigned long IMAGE_BYTES = 640 * 400 * 4;

using Step = void (*)(Client&);

// Connects through the proxy, makes the client's resources, takes one
// round trip, runs `step`, takes three more and ends; the proxy's record
// of the connection.
ProxiedConnection run_client(const XProxy& proxy, Step step)
{
    Client c;
    c.display = XOpenDisplay(proxy.name().c_str());
    if (c.display == nullptr) throw std::runtime_error("cannot connect through the proxy");
    const int screen = DefaultScreen(c.display);
    const Window root = RootWindow(c.display, screen);
    c.window = XCreateSimpleWindow(c.display, root, 0, 0, 640, 400, 0, 0, 0);
    c.pixmap = XCreatePixmap(c.display, root, 640, 400, 24);
    c.gc = XCreateGC(c.display, c.window, 0, nullptr);
    XRenderPictFormat* format = XRenderFindVisualFormat(c.display, DefaultVisual(c.display, screen));
    c.window_picture = XRenderCreatePicture(c.display, c.window, format, 0, nullptr);
    c.pixmap_picture = XRenderCreatePicture(c.display, c.pixmap, format, 0, nullptr);
    c.image.width = 640;
    c.image.height = 400;
    c.image.format = ZPixmap;
    c.image.data = reinterpret_cast<char*>(c.pixels.data());
    c.image.byte_order = LSBFirst;
    c.image.bitmap_unit = c.image.bitmap_pad = c.image.bits_per_pixel = 32;
    c.image.depth = 24;
    c.image.bytes_per_line = 640 * 4;
    c.image.red_mask = 0xff0000;
    c.image.green_mask = 0xff00;
    c.image.blue_mask = 0xff;
    XInitImage(&c.image);
    XSync(c.display, False);
    step(c);
    for (int i = 0; i < 3; ++i) XSync(c.display, False);
    XFreeGC(c.display, c.gc);
    XCloseDisplay(c.display);
    const std::vector<ProxiedConnection> ended = proxy.ended();
    if (ended.empty()) throw std::runtime_error("the proxy reported no connection");
    return ended.back();
}

void nothing(Client&) {}

struct Case {
    const char* name;
    Step step;
    bool draws_on_window;
    int events;  // the events it waits for before drawing
    // The replies it gets, and the round trips it takes for them.
    int replies = 0, round_trips = 0;
};

const Case CASES[] = {
    {"PutImage to a pixmap", [](Client& c) { c.put(c.pixmap); }, false, 0},
    {"four atoms asked for at once, then a round trip",
     [](Client& c) {
         const char* names[] = {"A", "B", "C", "D"};
         Atom atoms[4];
         XInternAtoms(c.display, const_cast<char**>(names), 4, False, atoms);
         XSync(c.display, False);
     },
     false, 0, 5, 2},
    // Drawing is told only if the big request's length was read right.
    {"a property of 1 MB on the window, then a fill on it",
     [](Client& c) {
         c.set_property();
         XFillRectangle(c.display, c.window, c.gc, 0, 0, 9, 9);
     },
     true, 0},
    // The server answers with a NoExpose event.
    {"CopyArea between pixmaps", [](Client& c) { XCopyArea(c.display, c.pixmap, c.pixmap, c.gc, 0, 0, 9, 9, 1, 1); },
     false, 1},
    {"RENDER Composite to a pixmap's picture",
     [](Client& c) {
         XRenderComposite(c.display, PictOpSrc, c.pixmap_picture, 0, c.pixmap_picture, 0, 0, 0, 0, 1, 1, 9, 9);
     },
     false, 0},
    {"PutImage to the window", [](Client& c) { c.put(c.window); }, true, 0},
    {"CopyArea to the window", [](Client& c) { XCopyArea(c.display, c.pixmap, c.window, c.gc, 0, 0, 9, 9, 0, 0); },
     true, 0},
    {"FillRectangle on the window", [](Client& c) { XFillRectangle(c.display, c.window, c.gc, 0, 0, 9, 9); }, true, 0},
    {"RENDER Composite to the window's picture",
     [](Client& c) {
         XRenderComposite(c.display, PictOpSrc, c.pixmap_picture, 0, c.window_picture, 0, 0, 0, 0, 0, 0, 9, 9);
     },
     true, 0},
    {"RENDER FillRectangles on the window's picture",
     [](Client& c) {
         const XRenderColor black{0, 0, 0, 0xffff};
         XRenderFillRectangle(c.display, PictOpSrc, c.window_picture, &black, 0, 0, 9, 9);
     },
     true, 0},
    {"the window mapped and its Expose waited for, then drawn on",
     [](Client& c) {
         XSelectInput(c.display, c.window, ExposureMask);
         XMapWindow(c.display, c.window);
         for (XEvent event; XNextEvent(c.display, &event), event.type != Expose;) {
         }
         XFillRectangle(c.display, c.window, c.gc, 0, 0, 9, 9);
     },
     true, 1},
};

TEST(XProxy, CountsWhatTheServerSentBeforeTheFirstDrawingOnAWindow)
{
    Xvfb server(800, 600);
    const XProxy proxy(server.name());
    const ProxiedConnection plain = run_client(proxy, nothing);
    ASSERT_TRUE(plain.set_up);
    EXPECT_FALSE(plain.drew);
    EXPECT_EQ(plain.events, 0);
    EXPECT_EQ(plain.errors, 0);
    for (const Case& c : CASES) {
        const ProxiedConnection run = run_client(proxy, c.step);
        // The round trips after the step (three, and the one XCloseDisplay
        // takes) count only where it did not draw on the window.
        const int after = c.draws_on_window ? 4 : 0;
        EXPECT_EQ(run.replies, plain.replies + c.replies - after) << c.name;
        EXPECT_EQ(run.round_trips, plain.round_trips + c.round_trips - after) << c.name;
        EXPECT_EQ(run.drew, c.draws_on_window) << c.name;
        EXPECT_EQ(run.events, c.events) << c.name;
        EXPECT_EQ(run.errors, 0) << c.name;
    }
}

TEST(XProxy, CountsTheBytesEachWay)
{
    Xvfb server(800, 600);
    const XProxy proxy(server.name());
    const ProxiedConnection plain = run_client(proxy, nothing);
    // The image and its four requests' heads; the property's value and its
    // one big request's head.
    const ProxiedConnection image = run_client(proxy, [](Client& c) { c.put(c.pixmap); });
    EXPECT_EQ(image.to_server - plain.to_server, IMAGE_BYTES + 4 * 24);
    EXPECT_EQ(image.to_client, plain.to_client);
    const ProxiedConnection property = run_client(proxy, [](Client& c) { c.set_property(); });
    EXPECT_EQ(property.to_server - plain.to_server, IMAGE_BYTES + 28);
}

// Lower bounds only: the delay and the cap can make a run no faster.
TEST(XProxy, DelaysEveryRoundTripAndCapsTheBandwidth)
{
    Xvfb server(800, 600);
    const XProxy delayed(server.name(), 150);
    Display* display = XOpenDisplay(delayed.name().c_str());
    ASSERT_NE(display, nullptr);
    auto start = Clock::now();
    for (int i = 0; i < 4; ++i) XSync(display, False);
    EXPECT_GE(Clock::now() - start, 4 * 150ms);
    XCloseDisplay(display);

    // 1 MB/s: the image takes at least its 1.02 MB's worth.
    const XProxy capped(server.name(), 0, 8);
    start = Clock::now();
    run_client(capped, [](Client& c) { c.put(c.pixmap); });
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(IMAGE_BYTES));
}

}  // namespace
