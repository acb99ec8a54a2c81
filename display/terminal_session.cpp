// The terminal held for the display: its settings remembered and given
// back on every way out, its signals, and the wait for one key.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "display/terminal_backend.h"

namespace {

// The terminal as the signal handlers need it: the handle, the settings to
// give back and the ones to draw with, and where it stands. Written by the
// main line only with the signals below blocked.
struct SessionState {
    int handle = -1;
    termios saved{};
    termios display{};
    volatile std::sig_atomic_t entered = 0;  // between enter() and leave()
    volatile std::sig_atomic_t set_up = 0;   // the terminal is in the display's state now
    int wake[2] = {-1, -1};                  // handlers -> key wait: redraw
};
SessionState state;

// Signals that end the process: the terminal is given back, then the
// signal ends it as it would have.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Every signal the session handles.
constexpr int SESSION_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH};
constexpr int SIGNAL_COUNT = static_cast<int>(std::size(SESSION_SIGNALS));

// The dispositions in force before enter(), given back by leave().
struct sigaction previous_actions[SIGNAL_COUNT];
// Which of them the session replaced (an ignored signal stays ignored).
bool replaced[SIGNAL_COUNT];
// atexit() is asked once per process.
bool exit_hook_registered = false;

// How long the rest of a key's bytes may take to follow its first.
constexpr int KEY_TAIL_MILLISECONDS = 50;
// At most this many further reads belong to one keystroke.
constexpr int KEY_TAIL_READS = 16;

// Async-signal-safe from here to the handlers.
void write_fully(int handle, const char* bytes, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = write(handle, bytes, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

void set_up_terminal()
{
    write_fully(state.handle, TERMINAL_ENTER_SEQUENCE.data(), TERMINAL_ENTER_SEQUENCE.size());
    tcsetattr(state.handle, TCSADRAIN, &state.display);
    state.set_up = 1;
}

// Unread input (the rest of a key) is discarded with the settings' return,
// so that none of it reaches the shell.
void restore_terminal()
{
    if (!state.set_up) return;
    state.set_up = 0;
    write_fully(state.handle, TERMINAL_RESTORE_SEQUENCE.data(), TERMINAL_RESTORE_SEQUENCE.size());
    tcsetattr(state.handle, TCSAFLUSH, &state.saved);
}

void request_redraw()
{
    const char byte = 'r';
    const ssize_t ignored = write(state.wake[1], &byte, 1);
    (void)ignored;
}

void set_disposition(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int each : SESSION_SIGNALS) sigaddset(&action.sa_mask, each);
    sigaction(signal, &action, nullptr);
}

void unblock(int signal)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void on_ending_signal(int signal)
{
    restore_terminal();
    set_disposition(signal, SIG_DFL);
    unblock(signal);
    raise(signal);
}

void on_resize_or_continue(int);

// Ctrl-Z: the terminal given back while stopped, taken again on continuing.
void on_stop(int signal)
{
    const int saved_errno = errno;
    restore_terminal();
    set_disposition(signal, SIG_DFL);
    unblock(signal);
    raise(signal);
    set_disposition(signal, on_stop);
    on_resize_or_continue(SIGCONT);
    errno = saved_errno;
}

void on_resize_or_continue(int signal)
{
    const int saved_errno = errno;
    if (signal == SIGCONT && state.entered && !state.set_up) set_up_terminal();
    request_redraw();
    errno = saved_errno;
}

// End of the async-signal-safe part.

void restore_at_exit()
{
    restore_terminal();
}

using Handler = void (*)(int);

Handler handler_for(int signal)
{
    for (int ending : ENDING_SIGNALS)
        if (signal == ending) return on_ending_signal;
    return signal == SIGTSTP ? on_stop : on_resize_or_continue;
}

void install_handlers()
{
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        sigaction(SESSION_SIGNALS[i], nullptr, &previous_actions[i]);
        replaced[i] = previous_actions[i].sa_handler != SIG_IGN;
        if (replaced[i]) set_disposition(SESSION_SIGNALS[i], handler_for(SESSION_SIGNALS[i]));
    }
}

void remove_handlers()
{
    for (int i = 0; i < SIGNAL_COUNT; ++i)
        if (replaced[i]) sigaction(SESSION_SIGNALS[i], &previous_actions[i], nullptr);
}

// Holds the session's signals off while the main line changes the state.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int each : SESSION_SIGNALS) sigaddset(&set, each);
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

bool wait_readable(int handle, int milliseconds)
{
    pollfd entry{handle, POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Reads what is there; false at end of input or on a failure.
bool read_some(int handle)
{
    char bytes[64];
    ssize_t count;
    do {
        count = read(handle, bytes, sizeof bytes);
    } while (count < 0 && errno == EINTR);
    return count > 0;
}

void drain_pipe(int handle)
{
    char bytes[64];
    while (read(handle, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace

termios display_settings(const termios& saved)
{
    termios settings = saved;
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                               ICRNL | IXON);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    settings.c_cflag |= CS8;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

TerminalSession::TerminalSession(int handle) : handle_(handle) {}

TerminalSession::~TerminalSession()
{
    leave();
    close(handle_);
}

bool TerminalSession::enter()
{
    termios saved;
    if (state.entered || tcgetattr(handle_, &saved) != 0) return false;
    if (pipe2(state.wake, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    if (!exit_hook_registered) exit_hook_registered = std::atexit(restore_at_exit) == 0;
    SignalsHeld held;
    state.handle = handle_;
    state.saved = saved;
    state.display = display_settings(saved);
    install_handlers();
    set_up_terminal();
    state.entered = 1;
    return true;
}

void TerminalSession::leave()
{
    if (!state.entered || state.handle != handle_) return;
    {
        SignalsHeld held;
        state.entered = 0;
        restore_terminal();
        remove_handlers();
    }
    close(state.wake[0]);
    close(state.wake[1]);
    state.wake[0] = state.wake[1] = -1;
}

TerminalSize TerminalSession::size() const
{
    winsize window{};
    if (ioctl(handle_, TIOCGWINSZ, &window) != 0) return {};
    return {window.ws_col, window.ws_row, window.ws_xpixel, window.ws_ypixel};
}

void TerminalSession::write_all(std::string_view bytes) const
{
    write_fully(handle_, bytes.data(), bytes.size());
}

// The first read ends the wait; whatever follows within a moment (the rest
// of an arrow's or a function key's bytes) belongs to the same keystroke.
void TerminalSession::wait_for_key(const std::function<void()>& redraw) const
{
    for (;;) {
        pollfd entries[2] = {{handle_, POLLIN, 0}, {state.wake[0], POLLIN, 0}};
        if (poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (entries[1].revents & POLLIN) {
            drain_pipe(state.wake[0]);
            redraw();
        }
        if (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!read_some(handle_)) return;
            for (int i = 0; i < KEY_TAIL_READS && wait_readable(handle_, KEY_TAIL_MILLISECONDS); ++i)
                if (!read_some(handle_)) return;
            return;
        }
    }
}
