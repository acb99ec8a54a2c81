// The window tests' harness: the window's place and what it shows, and the
// fixtures; servers, processes and captures are the X test session's.
#include "tests/window/window_harness.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace window_harness {

namespace {

// Empty where the window has no _NET_WM_PID of type CARDINAL, so comparing the result with a
// process id is then false rather than a match on a made-up number.
std::optional<long> window_pid(Display* display, Window window)
{
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    // Success only says that the request went through; a missing property shows as a count of 0.
    // Xlib hands 32-bit items over as longs, whatever the size of a long, hence the read through a
    // long pointer below.
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && count == 1)
        pid = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return pid;
}

// An 8-bit component as the screen shows it: cut to the DAC's 6 bits, then
// widened again by repeating its top bits.
std::uint8_t on_screen(std::uint8_t component)
{
    // For 200: six is 50, shifted back to 200, and its top two bits (3) fill the low end, giving
    // 203. Likewise 254 becomes 255 and 3 becomes 0, so both ends of the range stay reachable.
    const int six = component >> 2;
    return static_cast<std::uint8_t>(six << 2 | six >> 4);
}

// The 4:3 picture area of a window of this size, centred between bars.
struct Area {
    int x, y, width, height;
};
// The side that runs out first sets the size, in whole pixels rounded down. 1300x700 gives 933
// across and 699 down at (183, 0); 1000x1500 gives 1000x750 at (0, 375).
Area picture_area(int width, int height)
{
    const int across = std::min(width, height * 4 / 3);
    const int down = across * 3 / 4;
    return {(width - across) / 2, (height - down) / 2, across, down};
}

}  // namespace

// output_before_display counts on a run with this environment, given no display in the extras,
// ending with the no-display message.
std::vector<std::string> environment_with(const std::vector<std::string>& extra)
{
    return x_session::environment_with(extra, {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
}

std::vector<std::string> viewer_extras()
{
#ifdef TGVIEW_KEEP_LIBRARIES
    // Allocations traced through the system libraries' frames too, which
    // the fast unwinder loses, so that a suppression can name the caller.
    return {"LD_PRELOAD=" TGVIEW_KEEP_LIBRARIES,
            "LSAN_OPTIONS=print_suppressions=0:fast_unwind_on_malloc=0:suppressions=" TGVIEW_LSAN_SUPPRESSIONS};
#else
    // Built without TGVIEW_KEEP_LIBRARIES, the viewer's environment gets nothing added.
    return {};
#endif
}

Xvfb::Xvfb(int width, int height, std::vector<std::string> options)
    : server_(std::to_string(width) + "x" + std::to_string(height) + "x24", x_session::test_displays(),
              std::move(options))
{
    // The viewer's windows come and go while the tests look at them: a
    // request about a window just destroyed fails, and that is no error.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // The error handler set above holds for the whole process, so it covers the other connections
    // too, MapWatch's among them. A failed request therefore shows only in its return value, which
    // the functions below have to look at.
    display_ = XOpenDisplay(name().c_str());
    if (!display_) throw std::runtime_error("cannot connect to Xvfb on " + name());
}

void run_tool(const Xvfb& server, std::vector<std::string> argv)
{
    x_session::run_tool(server.name(), std::move(argv));
}

namespace {

// The viewable window of the process among `parent`'s children, or their
// children (where a window manager has framed it).
std::optional<Window> mapped_window_below(Display* display, Window parent, pid_t pid, int depth)
{
    // Depth counts the levels still to search: 1 looks at the parent's own children only, 2 at
    // their children as well.
    Window root, above, *children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;
    // The parent may have been destroyed since it was listed; that counts as nothing found, and a
    // caller that polls looks again.
    if (!XQueryTree(display, parent, &root, &above, &children, &count)) return found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        // All three must hold: a window that carries the process id but is not viewable yet is
        // passed over, and the search goes on among its children.
        if (window_pid(display, children[i]) == pid && XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable)
            found = children[i];
        else if (depth > 1)
            found = mapped_window_below(display, children[i], pid, depth - 1);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

std::optional<Window> mapped_window_of(Display* display, pid_t pid)
{
    // Two levels reach a window directly under the root, as without a manager, and one directly
    // inside a manager's frame.
    return mapped_window_below(display, DefaultRootWindow(display), pid, 2);
}

Window wait_for_window(const Xvfb& server, Child& viewer)
{
    const auto end = Clock::now() + WINDOW_WAIT;
    while (Clock::now() < end) {
        if (auto window = mapped_window_of(server.display(), viewer.pid())) return *window;
        // Looked at after the window, so that a viewer that has ended fails the test at once with
        // its own output, not after the whole of WINDOW_WAIT.
        if (!viewer.running()) throw std::runtime_error("the viewer ended without a window: " + viewer.describe());
        std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("no window was mapped: " + viewer.describe());
}

std::string window_title(Display* display, Window window)
{
    // Stays null where the window has no name, which gives an empty title; Xlib's copy is freed
    // once the string has been taken from it.
    char* name = nullptr;
    std::string title;
    if (XFetchName(display, window, &name) && name) title = name;
    if (name) XFree(name);
    return title;
}


// Climbs from parent to parent until the next one up is the root. A window without a frame is its
// own answer, and where a query fails the last window reached is returned.
Window frame_of(Display* display, Window window)
{
    for (;;) {
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return window;
        if (children) XFree(children);
        if (parent == root) return window;
        window = parent;
    }
}

Geometry geometry_of(Display* display, Window window)
{
    // Zeroed, so that a window already gone does not give a stray size.
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    Window child;
    Geometry geometry{0, 0, attributes.width, attributes.height};
    // The attributes place a window relative to its parent, which may be a manager's frame;
    // translating its corner (0, 0) to the root gives its place on the screen.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &geometry.x, &geometry.y, &child);
    return geometry;
}

bool within(const Geometry& inner, const Geometry& outer)
{
    // Edges that touch count as within: a window of exactly the outer size and place passes.
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

std::string text(const Geometry& g)
{
    // For example 1600x1200+160+200: the size, then the left and top edges.
    return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" +
           std::to_string(g.y);
}

std::vector<long> root_cardinals(Display* display, const char* name)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<long> values;
    // Reads at most four 32-bit items, of whatever type the property has; a longer property is cut
    // to its first four, and a missing one gives an empty list.
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), 0, 4, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success && data)
        values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    if (data) XFree(data);
    return values;
}

bool wait_for_root_property(Display* display, const char* name, const std::vector<long>& want)
{
    const auto end = Clock::now() + WINDOW_WAIT;
    while (Clock::now() < end) {
        // The whole list has to match, in length and order. Since root_cardinals gives four values
        // at most, a longer list could never be met, and an empty one is met at once where the
        // property is missing.
        if (root_cardinals(display, name) == want) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

bool wait_for_manager(Display* display)
{
    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    const auto end = Clock::now() + WINDOW_WAIT;
    while (Clock::now() < end) {
        // A manager puts WM_STATE on a window it takes charge of, so a window of our own is mapped
        // and watched for it. Each probe gets 20 looks 10 ms apart, about 200 ms, before a fresh
        // one is tried.
        const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XMapWindow(display, probe);
        XSync(display, False);
        bool managed = false;
        for (int look = 0; look < 20 && !managed; ++look) {
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            managed = XGetWindowProperty(display, probe, wm_state, 0, 2, False, AnyPropertyType, &type, &format,
                                         &count, &after, &data) == Success && data && count > 0;
            if (data) XFree(data);
            if (!managed) std::this_thread::sleep_for(10ms);
        }
        // Destroyed whether managed or not, and synced, so that the server has dealt with the
        // probe before the caller goes on to open other windows.
        XDestroyWindow(display, probe);
        XSync(display, False);
        if (managed) return true;
    }
    return false;
}

MapWatch::MapWatch(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str()))
{
    if (!display_) throw std::runtime_error("cannot connect to " + display_name);
    // Reports the creation of the root's children from here on; windows that exist already are not
    // in the record, so the watch has to be made before the viewer starts.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    // The server has the selection before the constructor returns, and the reader thread starts
    // only after this last use of the connection here.
    XSync(display_, False);
    reader_ = std::thread([this] { read_events(); });
}

MapWatch::~MapWatch()
{
    // The order matters: the reader uses the connection until it has seen the flag, at most about
    // one 20 ms poll later, so the connection is closed only after the join.
    stop_ = true;
    reader_.join();
    XCloseDisplay(display_);
}

void MapWatch::read_events()
{
    while (!stop_) {
        // Emptied before the poll: events Xlib has already read from the socket wait in its own
        // queue, where poll would not see them. XPending also sends out requests still buffered.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            take(event);
        }
        // The timeout lets the loop look at the stop flag even when no event comes.
        pollfd ready{ConnectionNumber(display_), POLLIN, 0};
        poll(&ready, 1, 20);
    }
}

// Each new top-level window is watched itself from its creation on, so
// that its changes inside a manager's frame are seen too.
void MapWatch::take(const XEvent& event)
{
    // The reader thread writes the record while a test reads it through sizes_since_mapped.
    const std::lock_guard lock(mutex_);
    if (event.type == CreateNotify) {
        Seen& seen = windows_[event.xcreatewindow.window];
        seen.width = event.xcreatewindow.width;
        seen.height = event.xcreatewindow.height;
        // While the window is still a child of the root, its changes arrive through both
        // selections, so the same size may be recorded twice in a row.
        XSelectInput(display_, event.xcreatewindow.window, StructureNotifyMask);
        // Where it was mapped before the watch on it began (a loaded
        // machine), its state as it is now stands for its mapping.
        XWindowAttributes attributes{};
        // Asked after the selection above, so that a mapping shows in this answer or in a later
        // event and cannot fall between the two.
        if (XGetWindowAttributes(display_, event.xcreatewindow.window, &attributes) &&
            attributes.map_state != IsUnmapped) {
            seen.width = attributes.width;
            seen.height = attributes.height;
            seen.mapped = true;
            seen.since_mapped.emplace_back(seen.width, seen.height);
        }
    } else if (event.type == ConfigureNotify && windows_.count(event.xconfigure.window) != 0) {
        Seen& seen = windows_[event.xconfigure.window];
        seen.width = event.xconfigure.width;
        seen.height = event.xconfigure.height;
        // Before the mapping only the latest size is kept; MapNotify then records it as the first
        // entry. A window made 800x600, resized to 1024x768 and then mapped starts its list with
        // 1024x768.
        if (seen.mapped) seen.since_mapped.emplace_back(seen.width, seen.height);
    } else if (event.type == MapNotify && windows_.count(event.xmap.window) != 0) {
        Seen& seen = windows_[event.xmap.window];
        seen.mapped = true;
        seen.since_mapped.emplace_back(seen.width, seen.height);
    }
}

std::vector<std::pair<int, int>> MapWatch::sizes_since_mapped(Window window)
{
    const std::lock_guard lock(mutex_);
    // Returned as a copy made under the lock, so the reader may go on adding. A window never seen
    // gives an empty list.
    return windows_[window].since_mapped;
}

std::string output_before_display(const std::string& path)
{
    // With no display to go to, the viewer prints what it always prints first and then the
    // no-display message; with that cut off, the rest is what a run with a window should print
    // before its own ending.
    Child viewer({TGVIEW_BINARY, path}, environment_with(viewer_extras()));
    if (!viewer.wait(10s)) throw std::runtime_error("the viewer did not end: " + viewer.describe());
    const std::string output = viewer.output();
    // The length taken off below relies on this check: without the message at the end, the
    // subtraction would cut other text or wrap round.
    if (!output.ends_with(NO_DISPLAY_MESSAGE)) throw std::runtime_error("unexpected output: " + output);
    return output.substr(0, output.size() - std::strlen(NO_DISPLAY_MESSAGE));
}

Capture capture_window(const Xvfb& server, Window window)
{
    const std::string name = temporary_file("tgview-window-capture");
    std::ostringstream id;
    id << "0x" << std::hex << window;
    const Capture capture = x_session::capture_window(server.name(), id.str(), name);
    unlink(name.c_str());
    return capture;
}

std::string differences(const Capture& capture, const Expected& expected)
{
    // Worked out from the capture's own size, so a window of the wrong size could still match;
    // callers compare the size first. An empty report means that everything matched.
    const Area area = picture_area(capture.width, capture.height);
    std::ostringstream report;
    int count = 0;
    auto check = [&](int x, int y, const Colour& want, const std::string& what) {
        const Colour got = capture.at(x, y);
        if (x_session::same(got, want)) return;
        // Only the first five differences are written out, but all are counted: seven give five
        // lines and a closing line with the total.
        if (count++ < 5) report << what << " at window (" << x << "," << y << "): " << x_session::text(got) << " not " << x_session::text(want) << "\n";
    };
    for (int y = 0; y < FRAME_H; ++y)
        for (int x = 0; x < FRAME_W; ++x) {
            const Colour& file = expected.palette[expected.frame[static_cast<std::size_t>(y * FRAME_W + x)]];
            const Colour want{on_screen(file.red), on_screen(file.green), on_screen(file.blue)};
            // Samples the middle of each frame pixel's block, away from edges that smooth scaling
            // blends. At 1600x1200, with blocks of 5x6, frame pixel (0,0) is looked at in (2,3).
            check(area.x + (2 * x + 1) * area.width / (2 * FRAME_W), area.y + (2 * y + 1) * area.height / (2 * FRAME_H),
                  want, "frame pixel (" + std::to_string(x) + "," + std::to_string(y) + ")");
        }
    // Every seventh row, halfway across each side bar. At 1300x700 the picture spans x 183 to
    // 1115, so the bars are sampled at x 91 and 1207.
    for (int y = 0; y < capture.height; y += 7) {
        if (area.x > 0) check(area.x / 2, y, {0, 0, 0}, "left bar");
        if (area.x > 0) check(area.x + area.width + area.x / 2, y, {0, 0, 0}, "right bar");
    }
    for (int x = 0; x < capture.width; x += 7) {
        if (area.y > 0) check(x, area.y / 2, {0, 0, 0}, "top bar");
        if (area.y > 0) check(x, area.y + area.height + area.y / 2, {0, 0, 0}, "bottom bar");
    }
    if (count > 5) report << "... " << count << " differences in all\n";
    return report.str();
}

void expect_window_shows(const Xvfb& server, Window window, const Expected& expected, int width, int height)
{
    // A mapped window may not be drawn or sized yet, so mismatches are retried for five seconds
    // and only the last one is reported.
    std::string last;
    const auto end = Clock::now() + 5s;
    do {
        const Capture capture = capture_window(server, window);
        if (capture.width != width || capture.height != height)
            last = "window is " + std::to_string(capture.width) + "x" + std::to_string(capture.height) + ", not " +
                   std::to_string(width) + "x" + std::to_string(height) + "\n";
        else
            last = differences(capture, expected);
        if (last.empty()) return;
        std::this_thread::sleep_for(100ms);
    } while (Clock::now() < end);
    ADD_FAILURE() << last;
}

Fixture full_interlaced_local_map()
{
    const gif_writer::Image image = gif_writer::scattered_full_image();
    Fixture fixture;
    fixture.file = gif_writer::GifBuilder(FRAME_W, FRAME_H, "87a")
                       .global_map(gif_writer::test_palette(256, 8))
                       .image(image)
                       .trailer()
                       .bytes();
    fixture.expected.frame = image.pixels;
    // The picture is expected in its local map; the global map in the file is there to be passed
    // over.
    fixture.expected.palette = image.local_map;
    return fixture;
}

Fixture small_screen_two_colours()
{
    // Components that the 6-bit cut changes: the first colour is expected on the screen as 203,
    // 40, 8 and the second as 0, 255, 125.
    const std::vector<Colour> map{{200, 41, 10}, {3, 254, 127}};
    const gif_writer::Image image = gif_writer::scattered_small_image();
    const int W = image.width, H = image.height;
    Fixture fixture;
    fixture.file = gif_writer::GifBuilder(W, H, "87a").global_map(map).image(image).trailer().bytes();
    // The image's rows are W long but the frame's are FRAME_W long, so each row is copied to its
    // own start, which puts the image at the frame's top left.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            fixture.expected.frame[static_cast<std::size_t>(y * FRAME_W + x)] = image.pixels[static_cast<std::size_t>(y * W + x)];
    fixture.expected.palette[0] = map[0];
    fixture.expected.palette[1] = map[1];
    return fixture;
}


}  // namespace window_harness
