// Xlib's error handlers while the window is up.
#include "window/connection.h"

#include <cstdio>
#include <cstdlib>

#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include "core/core.h"

namespace {

// The watched window, its connection and its X window, once known.
SDL_Window* watched = nullptr;
Display* connection = nullptr;
Window watched_window = 0;
// Whether the watched window was destroyed by another client.
bool destroyed = false;
// The handlers in force before the guard took over.
XErrorHandler previous_error_handler = nullptr;
XIOErrorHandler previous_lost_connection_handler = nullptr;

// A refused request: one naming the watched window after it is gone says
// so; any other leaves the display as it is, as SDL expects of its own.
int note_error(Display*, XErrorEvent* error)
{
    const bool names_window = error->resourceid == watched_window && watched_window != 0;
    if (names_window && (error->error_code == BadWindow || error->error_code == BadDrawable)) destroyed = true;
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

}  // namespace

ConnectionGuard::ConnectionGuard()
{
    previous_error_handler = XSetErrorHandler(note_error);
    previous_lost_connection_handler = XSetIOErrorHandler(leave_on_lost_connection);
}

ConnectionGuard::~ConnectionGuard()
{
    XSetErrorHandler(previous_error_handler);
    XSetIOErrorHandler(previous_lost_connection_handler);
    watched = nullptr;
    connection = nullptr;
    watched_window = 0;
    destroyed = false;
}

void ConnectionGuard::watch(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    watched = window;
    connection = info.info.x11.display;
    watched_window = info.info.x11.window;
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void ConnectionGuard::settle()
{
    if (connection != nullptr) XSync(connection, False);
}

bool ConnectionGuard::window_destroyed(const SDL_Event& event)
{
    if (event.type != SDL_SYSWMEVENT || event.syswm.msg->subsystem != SDL_SYSWM_X11) return destroyed;
    const XEvent& x_event = event.syswm.msg->msg.x11.event;
    if (x_event.type != DestroyNotify || x_event.xdestroywindow.window != watched_window) return destroyed;
    // SDL itself replaces the X window where it needs another kind (as
    // for OpenGL, should the user ask for it): the new one is watched.
    const Window before = watched_window;
    watch(watched);
    if (watched_window == before) destroyed = true;
    return destroyed;
}

bool ConnectionGuard::window_destroyed() const
{
    return destroyed;
}
