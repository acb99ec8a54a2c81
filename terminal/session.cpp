// The terminal held for the display: its settings remembered and given
// back on every way out, and its signals (the reading of answers and keys
// is in session_reads.cpp).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "screen/screen.h"
#include "terminal/backend.h"
#include "terminal/session_state.h"

using namespace terminal_session;

namespace {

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

// The Linux console's cursor (its place and attributes) saved as the
// terminal is set up and restored as it is given back (DECSC, DECRC), for
// a console without an alternate screen, where the screen's text is kept
// only if its vcsa can be written.
constexpr std::string_view CONSOLE_SAVE_CURSOR = "\x1b" "7";
constexpr std::string_view CONSOLE_RESTORE_CURSOR = "\x1b" "8";
// The head of a vcsa's contents: lines, columns, cursor column and line.
constexpr std::size_t VCSA_HEADER = 4;

// When a stop or an ending signal gives the terminal back, how long it is
// given to answer the questions still open, between reads and in all, so
// that no late answer reaches the shell as text.
constexpr int LAST_ANSWER_MILLISECONDS = 250;
constexpr long LAST_ANSWERS_MILLISECONDS = 1000;

long monotonic_milliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// The handlers' way of settle(): the reply reader is not theirs to use, so
// what comes is read and dropped until the end of a device attributes
// answer (its final 'c'), which comes after every other answer.
void discard_open_answers()
{
    const long deadline = monotonic_milliseconds() + LAST_ANSWERS_MILLISECONDS;
    for (long left = LAST_ANSWERS_MILLISECONDS; left > 0; left = deadline - monotonic_milliseconds()) {
        pollfd entry{state.handle, POLLIN, 0};
        const int wait = static_cast<int>(std::min<long>(left, LAST_ANSWER_MILLISECONDS));
        if (poll(&entry, 1, wait) <= 0 || !(entry.revents & POLLIN)) return;
        char bytes[256];
        const ssize_t count = read(state.handle, bytes, sizeof bytes);
        if (count <= 0) return;
        for (ssize_t i = 0; i < count; ++i)
            if (bytes[i] == 'c') return;
    }
}

// The Linux console's cursor as it was when the terminal was set up, and
// its screen, where its vcsa could be read then.
void give_console_screen_back()
{
    if (!state.console) return;
    write_fully(state.handle, CONSOLE_RESTORE_CURSOR.data(), CONSOLE_RESTORE_CURSOR.size());
    if (state.screen_length > 0) {
        const auto length = static_cast<std::size_t>(state.screen_length);
        const ssize_t written = pwrite(state.console_screen, state.screen, length, 0);
        (void)written;  // nothing more can be done where it fails
    }
}

// Unread input (the rest of a key) is discarded with the settings' return,
// so that none of it reaches the shell. SIGTTOU is held off: where the
// shell has taken the terminal back already (its own end on a hangup),
// the restore must not stop the process.
void restore_terminal()
{
    if (!state.set_up) return;
    state.set_up = 0;
    state.restores = state.restores + 1;
    sigset_t hold, previous;
    sigemptyset(&hold);
    sigaddset(&hold, SIGTTOU);
    sigprocmask(SIG_BLOCK, &hold, &previous);
    write_fully(state.handle, TERMINAL_RESTORE_SEQUENCE.data(), TERMINAL_RESTORE_SEQUENCE.size());
    give_console_screen_back();
    if (state.owed) discard_open_answers();
    state.owed = 0;
    tcsetattr(state.handle, TCSAFLUSH, &state.saved);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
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
    // No SA_RESTART: a drawing's write cut by a stop returns, so that the
    // rest of it is not written to a terminal that is no longer ours.
    action.sa_flags = 0;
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

// Continued in the background (bg), the terminal is left alone; the key
// wait takes it again once the process is in the foreground.
void on_resize_or_continue(int signal)
{
    const int saved_errno = errno;
    if (signal == SIGCONT && state.entered && !state.set_up && in_foreground()) set_up_terminal();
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


}  // namespace

namespace terminal_session {

SessionState state;

bool in_foreground()
{
    return tcgetpgrp(state.handle) == getpgrp();
}

void set_up_terminal()
{
    if (state.console_screen >= 0) {
        const ssize_t length = pread(state.console_screen, state.screen, state.screen_room, 0);
        state.screen_length = length > static_cast<ssize_t>(VCSA_HEADER) ? length : 0;
    }
    if (state.console) write_fully(state.handle, CONSOLE_SAVE_CURSOR.data(), CONSOLE_SAVE_CURSOR.size());
    write_fully(state.handle, TERMINAL_ENTER_SEQUENCE.data(), TERMINAL_ENTER_SEQUENCE.size());
    tcsetattr(state.handle, TCSADRAIN, &state.display);
    state.set_up = 1;
}

SignalsHeld::SignalsHeld()
{
    sigset_t set;
    sigemptyset(&set);
    for (int each : SESSION_SIGNALS) sigaddset(&set, each);
    sigprocmask(SIG_BLOCK, &set, &previous_);
}

SignalsHeld::~SignalsHeld()
{
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace terminal_session

termios display_settings(const termios& saved)
{
    return key_settings(saved);
}

TerminalSession::TerminalSession(int handle) : handle_(handle) {}

TerminalSession::~TerminalSession()
{
    leave();
    close(handle_);
}

bool TerminalSession::enter(bool linux_console)
{
    termios saved;
    if (state.entered || tcgetattr(handle_, &saved) != 0) return false;
    if (pipe2(state.wake, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    if (!exit_hook_registered) exit_hook_registered = std::atexit(restore_at_exit) == 0;
    if (linux_console) open_console_screen();
    SignalsHeld held;
    state.console = linux_console;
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
    if (state.set_up && in_foreground()) settle();
    {
        SignalsHeld held;
        state.entered = 0;
        restore_terminal();
        remove_handlers();
    }
    close(state.wake[0]);
    close(state.wake[1]);
    state.wake[0] = state.wake[1] = -1;
    close_console_screen();
}

// The console's vcsa, where it can be read and written, with room for a
// screen of its size.
void TerminalSession::open_console_screen()
{
    const std::string path = console_screen_path(handle_);
    winsize window{};
    if (path.empty() || ioctl(handle_, TIOCGWINSZ, &window) != 0) return;
    const int screen = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (screen < 0) return;
    // vcsa's header holds the size in single bytes: the kernel's is whole.
    console_text_.resize(VCSA_HEADER + std::size_t{window.ws_row} * window.ws_col * 2);
    state.screen = console_text_.data();
    state.screen_room = console_text_.size();
    state.screen_length = 0;
    state.console_screen = screen;
}

void TerminalSession::close_console_screen()
{
    state.console = 0;
    if (state.console_screen < 0) return;
    close(state.console_screen);
    state.console_screen = -1;
    state.screen_length = 0;
}

TerminalSize TerminalSession::size() const
{
    winsize window{};
    if (ioctl(handle_, TIOCGWINSZ, &window) != 0) return {};
    return within_bounds({window.ws_col, window.ws_row, window.ws_xpixel, window.ws_ypixel});
}

bool TerminalSession::set_up() const
{
    return state.set_up && state.handle == handle_;
}

// Written while the terminal is the display's; a stop or an ending signal
// that gives the terminal back meanwhile ends the writing, so that the rest
// of a picture never lands on the shell's screen.
void TerminalSession::write_all(std::string_view bytes) const
{
    const std::sig_atomic_t restores = state.restores;
    while (!bytes.empty() && state.set_up && state.restores == restores) {
        const ssize_t written = write(handle_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}
