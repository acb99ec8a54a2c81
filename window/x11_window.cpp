// The picture's window on an X server: opened on a connection made within
// a deadline, given its title and properties, centred in the usable area
// with its frame, and closed without waiting on a server that is gone.
#include "window/x11.h"
#include "window/x11_window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <X11/Xatom.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/core.h"
#include "window/x11_connection.h"

namespace {

// The window being watched, and whether the server said it is gone (a
// request for it refused after another client destroyed it).
Window watched_window = 0;
bool watched_window_gone = false;

// A refused request leaves the display as it is; one naming the watched
// window after it was destroyed says that it is gone.
int note_error(Display*, XErrorEvent* error)
{
    const bool names_window = watched_window != 0 && error->resourceid == watched_window;
    if (names_window && (error->error_code == BadWindow || error->error_code == BadDrawable))
        watched_window_gone = true;
    return 0;
}

// The server is gone: no request can be answered and no teardown can run,
// so the run ends here.
int leave_on_lost_connection(Display*)
{
    print_message("The connection to the display was lost; the picture's window is gone.\n");
    std::fflush(stdout);
    std::_Exit(1);
}

// What Xlib writes to standard error while one call runs, taken into a
// pipe instead: its words on a refused connection (the server's reason),
// which the viewer says in its own message.
class ErrorCapture {
public:
    ErrorCapture()
    {
        saved_ = dup(STDERR_FILENO);
        if (saved_ < 0 || pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
        dup2(pipe_[1], STDERR_FILENO);
    }
    ~ErrorCapture() { finish(); }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    // Gives standard error back; the first line written meanwhile.
    std::string finish()
    {
        std::string text;
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
        if (pipe_[0] < 0) return text;
        close(pipe_[1]);
        char buffer[512];
        for (ssize_t count; (count = read(pipe_[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(count));
        close(pipe_[0]);
        pipe_[0] = pipe_[1] = -1;
        return text.substr(0, text.find_first_of("\r\n"));
    }

private:
    // Standard error as it was, and the pipe that stands in for it.
    int saved_ = -1;
    int pipe_[2] = {-1, -1};
};

// The atoms' names, in X11Atoms' order.
constexpr const char* ATOM_NAMES[] = {
    "UTF8_STRING",  "_NET_WM_NAME",         "WM_PROTOCOLS",       "WM_DELETE_WINDOW",          "_NET_WM_PID",
    "_NET_WORKAREA", "_NET_CURRENT_DESKTOP", "_NET_FRAME_EXTENTS", "_NET_REQUEST_FRAME_EXTENTS",
};
static_assert(std::size(ATOM_NAMES) * sizeof(Atom) == sizeof(X11Atoms));

// WM_NORMAL_HINTS: the place and size are the program's, and the place is
// the window's own corner (static gravity), not its frame's.
constexpr long SIZE_HINT_FIELDS = 18;
constexpr long HINTS_FLAGS = PPosition | PSize | PWinGravity;
// WM_HINTS: the window takes keyboard input and opens in its normal state.
constexpr long WM_HINT_FIELDS = 9;
// The events the window listens to.
constexpr long EVENT_MASK =
    ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | KeymapStateMask | PropertyChangeMask;

}  // namespace

X11Window::X11Window(const XlibFunctions& x, Display* display, std::string title)
    : x_(x), display_(display), title_(std::move(title)), render_(x, display)
{
}

X11Window::~X11Window()
{
    close_window();
}

[[noreturn]] void X11Window::fail(const char* why)
{
    print_message("Cannot show the picture's window: %s.\n", why);
    close_window();
    end_process(1);
}

// A signal that arrived ends the run here: the window closed first.
void X11Window::end_if_signalled()
{
    if (SignalGuard::pending() != 0) close_window();
}

void X11Window::open_window()
{
    render_.ask();
    x_.XInternAtoms(display_, const_cast<char**>(ATOM_NAMES), static_cast<int>(std::size(ATOM_NAMES)), False,
                    reinterpret_cast<Atom*>(&atoms_));
    choose_pixel_format();
    find_usable_area();
    const WindowSize size = first_size_within(usable_.width, usable_.height);
    width_ = size.width;
    height_ = size.height;
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;
    attributes.border_pixel = 0;
    attributes.event_mask = EVENT_MASK;
    const int screen = DefaultScreen(display_);
    window_ = x_.XCreateWindow(display_, RootWindow(display_, screen), usable_.x + (usable_.width - width_) / 2,
                               usable_.y + (usable_.height - height_) / 2, static_cast<unsigned>(width_),
                               static_cast<unsigned>(height_), 0, depth_, InputOutput, DefaultVisual(display_, screen),
                               CWBackPixmap | CWBorderPixel | CWEventMask, &attributes);
    watched_window = window_;
    gc_ = x_.XCreateGC(display_, window_, 0, nullptr);
    set_properties();
}

// The usable area of the current desktop where a window manager publishes
// it, else the whole screen.
void X11Window::find_usable_area()
{
    const int screen = DefaultScreen(display_);
    const Window root = RootWindow(display_, screen);
    usable_ = {0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
    const std::vector<long> areas = cardinals(root, atoms_.net_workarea, 4 * 64);
    if (areas.size() < 4) return;
    std::size_t desktop = 0;
    if (areas.size() > 4)
        if (const std::vector<long> current = cardinals(root, atoms_.net_current_desktop, 1); !current.empty())
            desktop = static_cast<std::size_t>(current[0]);
    if (desktop >= areas.size() / 4) desktop = 0;
    const long* area = &areas[desktop * 4];
    if (area[2] > 0 && area[3] > 0)
        usable_ = {static_cast<int>(area[0]), static_cast<int>(area[1]), static_cast<int>(area[2]),
                   static_cast<int>(area[3])};
}

// Up to `count` 32-bit values of a CARDINAL property.
std::vector<long> X11Window::cardinals(Window window, Atom property, long count) const
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (x_.XGetWindowProperty(display_, window, property, 0, count, False, XA_CARDINAL, &type, &format, &items,
                              &after, &data) == Success &&
        data != nullptr && format == 32)
        values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + items);
    if (data != nullptr) x_.XFree(data);
    return values;
}

// The title (valid UTF-8, as WM_NAME and _NET_WM_NAME), the class, the
// close protocol, the placing hints and who owns the window.
void X11Window::set_properties()
{
    auto set = [&](Atom property, Atom type, int format, const void* data, std::size_t count) {
        x_.XChangeProperty(display_, window_, property, type, format, PropModeReplace,
                           static_cast<const unsigned char*>(data), static_cast<int>(count));
    };
    set(XA_WM_NAME, atoms_.utf8_string, 8, title_.data(), title_.size());
    set(atoms_.net_wm_name, atoms_.utf8_string, 8, title_.data(), title_.size());
    constexpr char CLASS[] = "tgview\0Tgview";
    set(XA_WM_CLASS, XA_STRING, 8, CLASS, sizeof CLASS);
    set(atoms_.wm_protocols, XA_ATOM, 32, &atoms_.wm_delete_window, 1);
    long size_hints[SIZE_HINT_FIELDS] = {HINTS_FLAGS};
    size_hints[SIZE_HINT_FIELDS - 1] = StaticGravity;
    set(XA_WM_NORMAL_HINTS, XA_WM_SIZE_HINTS, 32, size_hints, SIZE_HINT_FIELDS);
    const long wm_hints[WM_HINT_FIELDS] = {InputHint | StateHint, True, NormalState};
    set(XA_WM_HINTS, XA_WM_HINTS, 32, wm_hints, WM_HINT_FIELDS);
    const long pid = getpid();
    set(atoms_.net_wm_pid, XA_CARDINAL, 32, &pid, 1);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) set(XA_WM_CLIENT_MACHINE, XA_STRING, 8, host, std::strlen(host));
}

// Asks the manager for the frame's borders (its answer is a property
// change, met in the events) and maps the window.
void X11Window::show_window()
{
    end_if_signalled();
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window_;
    request.xclient.message_type = atoms_.net_request_frame_extents;
    request.xclient.format = 32;
    x_.XSendEvent(display_, RootWindow(display_, DefaultScreen(display_)), False,
                  SubstructureNotifyMask | SubstructureRedirectMask, &request);
    if (rgb_words_) render_.send_frame(drawing(width_, height_), window_, gc_);
    x_.XMapWindow(display_, window_);
    x_.XFlush(display_);
}

// Once the frame's borders are known, the window with them is centred in
// the usable area, at the first size that fits there with them.
void X11Window::fit_to_frame()
{
    const std::vector<long> borders = cardinals(window_, atoms_.net_frame_extents, 4);
    if (fitted_ || borders.size() != 4) return;
    const long left = borders[0], right = borders[1], top = borders[2], bottom = borders[3];
    if (left + right + top + bottom <= 0) return;
    fitted_ = true;
    const int room_across = usable_.width - static_cast<int>(left + right);
    const int room_down = usable_.height - static_cast<int>(top + bottom);
    const WindowSize size = first_size_within(room_across, room_down);
    if (size.width <= 0 || size.height <= 0) return;
    x_.XMoveResizeWindow(display_, window_, usable_.x + static_cast<int>(left) + (room_across - size.width) / 2,
                         usable_.y + static_cast<int>(top) + (room_down - size.height) / 2,
                         static_cast<unsigned>(size.width), static_cast<unsigned>(size.height));
}

// Closes the connection, which takes the window and the rest of what it
// holds on the server along. Where the server is gone the wait for its
// last answers meets the lost connection, and the run ends there.
void X11Window::close_window()
{
    if (display_ != nullptr) {
        render_.release();
        if (window_ != 0 && !watched_window_gone) x_.XDestroyWindow(display_, window_);
        if (gc_ != nullptr) x_.XFreeGC(display_, gc_);
        x_.XCloseDisplay(display_);
        display_ = nullptr;
        window_ = 0;
        gc_ = nullptr;
        watched_window = 0;
    }
    signals_.release();
}

std::unique_ptr<DisplayOperations> open_x11_window(const std::string& title)
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return nullptr;
    const XServerCheck check = check_x_server(name);
    if (check == XServerCheck::ABSENT) return nullptr;
    if (check == XServerCheck::NO_ANSWER) {
        print_message("Cannot show the picture's window: no X server answers on %s.\n", printable_name(name).c_str());
        return nullptr;
    }
    const XlibFunctions* x = xlib_functions();
    if (x == nullptr) {
        print_message("Cannot show the picture's window: libX11 cannot be loaded.\n");
        return nullptr;
    }
    x->XSetErrorHandler(note_error);
    x->XSetIOErrorHandler(leave_on_lost_connection);
    ErrorCapture errors;
    Display* display = x->XOpenDisplay(name);
    const std::string refusal = errors.finish();
    if (display == nullptr && check == XServerCheck::ANSWERS)
        print_message("Cannot show the picture's window: the X server on %s refused the connection%s%s.\n",
                      printable_name(name).c_str(), refusal.empty() ? "" : ": ", printable_name(refusal.c_str()).c_str());
    if (display == nullptr) return nullptr;
    return std::make_unique<X11Window>(*x, display, title);
}
