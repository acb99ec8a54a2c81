// The terminal session's state shared by its two halves: the taking and
// giving back of the terminal with its signal handlers (session.cpp), and
// the reading of answers and keys (session_reads.cpp). Internal to the
// terminal backend.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include <sys/types.h>
#include <termios.h>

namespace terminal_session {

// The terminal as the signal handlers need it: the handle, the settings to
// give back and the ones to draw with, and where it stands. Written by the
// main line only with the session's signals held (or single flags).
struct SessionState {
    int handle = -1;
    termios saved{};
    termios display{};
    volatile std::sig_atomic_t entered = 0;  // between enter() and leave()
    volatile std::sig_atomic_t set_up = 0;   // the terminal is in the display's state now
    volatile std::sig_atomic_t restores = 0; // times given back: a drawing cut short stops
    volatile std::sig_atomic_t owed = 0;     // questions sent whose device attributes are not read
    int wake[2] = {-1, -1};                  // handlers -> key wait: redraw
    // The Linux console: the terminal given back ends with the cursor
    // home, or with the screen kept in `screen` written back to its vcsa.
    volatile std::sig_atomic_t console = 0;
    int console_screen = -1;                 // the console's /dev/vcsaN, read and written, or -1
    std::uint8_t* screen = nullptr;          // room for what it held as the terminal was set up
    std::size_t screen_room = 0;
    volatile ssize_t screen_length = 0;      // how much of it that was; 0 where nothing was read
};
extern SessionState state;

// Async-signal-safe. Whether the process is in the terminal's foreground,
// where it may change the terminal's settings and draw.
bool in_foreground();
// Async-signal-safe. The terminal in the display's state: the alternate
// screen, no cursor, the display's settings.
void set_up_terminal();

// Holds the session's signals off while the main line changes the state.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

}  // namespace terminal_session
