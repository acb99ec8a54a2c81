// The window's connection to the X server, watched while the window is up.
//
// Xlib's own handlers print their messages and leave through exit(), which
// runs the program's exit-time teardown over a dead or failing connection.
// While a ConnectionGuard lives, a lost connection ends the run at once:
// our message, status 1, and no further call to X or SDL. Errors about a
// window another client destroyed are noted, not printed. A guard is made
// before SDL's video starts and ends after it is shut down: SDL chains its
// own error handler to the one it finds, and gives that one back before it
// closes its connections, so every error meets the guard's handler.
#pragma once

#include <SDL.h>

class ConnectionGuard {
public:
    // Takes over Xlib's handlers of errors and of a lost connection.
    ConnectionGuard();
    // Gives the handlers that were in force before back; the connection
    // is closed by then.
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // Watches this window from now on: its connection for settle(), its
    // destruction by another client for window_destroyed().
    void watch(SDL_Window* window);
    // Waits for the server to answer all that was sent on the watched
    // window's connection, before that connection is closed.
    void settle();
    // Whether the watched window is gone: an event reports it destroyed,
    // or the server refused a request for it as no longer existing.
    bool window_destroyed(const SDL_Event& event);
    bool window_destroyed() const;
};
