// The picture's window on an X server: opened on a connection made within
// a deadline, given its title and properties, centred in the usable area
// with its frame, and closed without waiting on a server that is gone.
#include "window/x11.h"
#include "window/x11_window.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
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

// Whether Xlib is connecting, and where a connection lost meanwhile goes.
bool connecting = false;
std::jmp_buf connection_lost;
// The variable that keeps Xlib from XKEYBOARD while it connects.
constexpr const char* XKB_OFF = "XKB_DISABLE";
// How long a window manager is given to tell the frame's borders before
// the window is shown.
constexpr std::chrono::milliseconds FRAME_EXTENTS_WAIT{300};

// The server is gone: no request can be answered and no teardown can run,
// so the run ends here; while connecting, the connection is given up.
int leave_on_lost_connection(Display*)
{
    if (connecting) std::longjmp(connection_lost, 1);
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

X11Window::X11Window(const XlibFunctions& x, const XcbFunctions& xcb, Display* display,
                     xcb_connection_t* connection, std::string title)
    : x_(x), display_(display), requests_(xcb, connection), title_(std::move(title)),
      render_(x, display, requests_)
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

bool X11Window::start(Deadline deadline)
{
    const int screen = DefaultScreen(display_);
    const auto root = static_cast<std::uint32_t>(RootWindow(display_, screen));
    const PictureArea whole{0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
    std::optional<ScreenSurvey> survey = survey_screen(requests_, root, whole, deadline);
    if (!survey) return false;
    atoms_ = survey->atoms;
    layout_ = std::move(survey->layout);
    xkb_major_ = survey->xkb_major;
    render_.use_extension(survey->render_major);
    usable_ = usable_area(layout_);
    choose_pixel_format();
    create_window();
    return !layout_.window_manager || ask_frame_extents(deadline);
}

// The window made is shown later: it exists from the start.
void X11Window::open_window() {}

// The window, centred in the usable area at its first size there.
void X11Window::create_window()
{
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

// Under a window manager, asks it for the frame's borders before the
// window is shown, so that it is shown at its final size: the answer is a
// property of the window, its change an event. A manager that has not
// answered within FRAME_EXTENTS_WAIT is not waited for longer (the window
// is fitted when the answer comes); false only where the server has not
// answered by `deadline`.
bool X11Window::ask_frame_extents(Deadline deadline)
{
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window_;
    request.xclient.message_type = atoms_.net_request_frame_extents;
    request.xclient.format = 32;
    x_.XSendEvent(display_, RootWindow(display_, DefaultScreen(display_)), False,
                  SubstructureNotifyMask | SubstructureRedirectMask, &request);
    const Deadline answer_by = std::min(deadline, std::chrono::steady_clock::now() + FRAME_EXTENTS_WAIT);
    for (XEvent event;;) {
        if (x_.XCheckTypedWindowEvent(display_, window_, PropertyNotify, &event)) {
            if (event.xproperty.atom == atoms_.net_frame_extents) break;
            continue;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(answer_by - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::chrono::steady_clock::now() < deadline;
        pollfd ready{ConnectionNumber(display_), POLLIN, 0};
        poll(&ready, 1, static_cast<int>(left.count()));
    }
    Request extents = get_property(static_cast<std::uint32_t>(window_), static_cast<std::uint32_t>(atoms_.net_frame_extents), 4);
    const std::optional<Reply> reply = requests_.reply(requests_.send(extents), deadline);
    if (!reply) return false;
    fit_to_frame(property_cardinals(*reply));
    return true;
}

// Maps the window.
void X11Window::show_window()
{
    end_if_signalled();
    if (rgb_words_) render_.send_frame(drawing(width_, height_), window_, gc_);
    x_.XMapWindow(display_, window_);
    x_.XFlush(display_);
}

// The window with the frame's borders (left, right, top, bottom) centred
// in the usable area, at the first size that fits there with them; once.
void X11Window::fit_to_frame(const std::vector<std::uint32_t>& borders)
{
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

// The borders that came after the window was shown (a manager slow to
// answer), read once.
void X11Window::fit_to_frame_late()
{
    if (fitted_) return;
    Request extents = get_property(static_cast<std::uint32_t>(window_), static_cast<std::uint32_t>(atoms_.net_frame_extents), 4);
    const std::optional<Reply> reply =
        requests_.reply(requests_.send(extents), std::chrono::steady_clock::now() + X_SERVER_DEADLINE);
    if (reply) fit_to_frame(property_cardinals(*reply));
}

// Key repeats told apart from presses: the server sends no release between
// a held key's repeats. Asked of XKEYBOARD without waiting for its answers.
void X11Window::make_repeats_detectable()
{
    if (xkb_major_ == 0) return;
    constexpr std::uint8_t USE_EXTENSION = 0, PER_CLIENT_FLAGS = 21;
    constexpr std::uint16_t CORE_KEYBOARD = 0x100;
    constexpr std::uint32_t DETECTABLE_AUTO_REPEAT = 1;
    Request use = extension_request(xkb_major_, USE_EXTENSION);
    use.card16(1).card16(0);
    requests_.discard(requests_.send(use));
    Request flags = extension_request(xkb_major_, PER_CLIENT_FLAGS);
    flags.card16(CORE_KEYBOARD).card16(0).card32(DETECTABLE_AUTO_REPEAT).card32(DETECTABLE_AUTO_REPEAT).card32(0).card32(0).card32(0);
    requests_.discard(requests_.send(flags));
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

void X11Window::abandon()
{
    static auto* abandoned = new std::vector<Display*>;
    if (display_ != nullptr) abandoned->push_back(display_);
    display_ = nullptr;
    window_ = 0;
    gc_ = nullptr;
    watched_window = 0;
    signals_.release();
}

namespace {

// Connects to `name` under a watch that ends the wait at `deadline`: a lost
// connection met while connecting comes back here (Xlib's handler for it
// does not return). XKEYBOARD is left out of the connecting, whose two
// round trips for it would come before the picture; the window asks for
// what it needs of it after the first drawing.
Display* connect_within(const XlibFunctions& x, const char* name, Deadline deadline, bool& expired)
{
    const char* kept = std::getenv(XKB_OFF);
    const std::string kept_value = kept != nullptr ? kept : "";
    setenv(XKB_OFF, "1", 1);
    Display* volatile display = nullptr;
    {
        ConnectionWatch watch(deadline);
        connecting = true;
        if (setjmp(connection_lost) == 0) display = x.XOpenDisplay(name);
        connecting = false;
        expired = watch.end();
    }
    if (kept != nullptr)
        setenv(XKB_OFF, kept_value.c_str(), 1);
    else
        unsetenv(XKB_OFF);
    return display;
}

// Says why no window opens where the connection failed: no answer in time,
// a refusal in the server's words, or a listener that is no X server;
// nothing where nothing listens.
void report_failed_connection(const char* name, bool expired, const std::string& refusal)
{
    const std::string shown = printable_name(name);
    XServerCheck check = XServerCheck::NO_ANSWER;
    if (!expired) check = refusal.empty() ? check_x_server(name) : XServerCheck::ANSWERS;
    if (check == XServerCheck::NO_ANSWER)
        print_message("Cannot show the picture's window: no X server answers on %s.\n", shown.c_str());
    else if (check == XServerCheck::ANSWERS)
        print_message("Cannot show the picture's window: the X server on %s refused the connection%s%s.\n",
                      shown.c_str(), refusal.empty() ? "" : ": ", printable_name(refusal.c_str()).c_str());
}

}  // namespace

std::unique_ptr<DisplayOperations> open_x11_window(const std::string& title)
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return nullptr;
    const XlibFunctions* x = xlib_functions();
    const XcbFunctions* xcb = xcb_functions();
    if (x == nullptr || xcb == nullptr) {
        print_message("Cannot show the picture's window: libX11 cannot be loaded.\n");
        return nullptr;
    }
    x->XSetErrorHandler(note_error);
    x->XSetIOErrorHandler(leave_on_lost_connection);
    const Deadline deadline = std::chrono::steady_clock::now() + X_SERVER_DEADLINE;
    ErrorCapture errors;
    bool expired = false;
    Display* display = connect_within(*x, name, deadline, expired);
    const std::string refusal = errors.finish();
    if (display == nullptr) {
        report_failed_connection(name, expired, refusal);
        return nullptr;
    }
    xcb_connection_t* connection = xcb_connection_of(display);
    if (connection == nullptr) {
        x->XCloseDisplay(display);
        print_message("Cannot show the picture's window: libX11-xcb cannot be loaded.\n");
        return nullptr;
    }
    auto window = std::make_unique<X11Window>(*x, *xcb, display, connection, title);
    if (expired || !window->start(deadline)) {
        window->abandon();
        report_failed_connection(name, true, "");
        return nullptr;
    }
    return window;
}
