// Whether an X server answers where a display name points, found out
// within a deadline before Xlib is asked to connect: Xlib waits without
// end for a listener that never answers, or that answers with something
// other than X's connection reply.
#pragma once

#include <chrono>

// What was found where the display name points.
enum class XServerCheck {
    // An X server answered the opening of a connection (whether or not it
    // would let this one in: Xlib finds that out itself).
    ANSWERS,
    // Nothing listens there: the connection was refused, or the name
    // points at no socket.
    ABSENT,
    // Something listens, but gave no X answer within the deadline: it
    // stayed silent, answered something else or hung up.
    NO_ANSWER,
    // A name this check does not read (Xlib is left to make sense of it).
    UNKNOWN_NAME,
};

// How long the whole check may take: the connection and the answer.
constexpr std::chrono::milliseconds X_SERVER_DEADLINE{1000};

// Connects to the X server `display_name` names (":0", "unix:0",
// "host:0.1", "[::1]:0", "tcp/host:0") as XCB would, sends the opening of
// a connection without credentials and reads the first bytes of the reply.
XServerCheck check_x_server(const char* display_name,
                            std::chrono::milliseconds deadline = X_SERVER_DEADLINE);
