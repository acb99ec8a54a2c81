// The terminal held for the display: its settings remembered and given
// back on every way out, its signals, and the wait for one key.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "terminal/backend.h"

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
    volatile std::sig_atomic_t restores = 0; // times given back: a drawing cut short stops
    volatile std::sig_atomic_t owed = 0;     // questions sent whose device attributes are not read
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

// How often a display waiting in the background looks whether it has
// been brought to the foreground (a shell's fg need not signal it).
constexpr int BACKGROUND_LOOK_MILLISECONDS = 50;

// How long the rest of a sequence begun may take after its last byte: a
// key's bytes come together, an answer may be split on the way (a slow
// link). The longer time is for what only an answer begins so, and for
// anything while the answers are owed.
constexpr int KEY_TAIL_MILLISECONDS = 50;
constexpr int ANSWER_TAIL_MILLISECONDS = 300;
// How long after the questions their answers are waited for before the
// terminal is given back (ending when the last is in), and the longest
// that reading may take whatever the terminal keeps sending.
constexpr int OWED_ANSWER_MILLISECONDS = 500;

using Clock = std::chrono::steady_clock;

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

// Whether the process is in the terminal's foreground, where it may
// change the terminal's settings and draw.
bool in_foreground()
{
    return tcgetpgrp(state.handle) == getpgrp();
}

void set_up_terminal()
{
    write_fully(state.handle, TERMINAL_ENTER_SEQUENCE.data(), TERMINAL_ENTER_SEQUENCE.size());
    tcsetattr(state.handle, TCSADRAIN, &state.display);
    state.set_up = 1;
}

// When a stop or an ending signal gives the terminal back, how long it is
// given to answer the questions still open, between reads and in all, so
// that no late answer reaches the shell as text.
constexpr int LAST_ANSWER_MILLISECONDS = 250;
constexpr long LAST_ANSWERS_MILLISECONDS = 500;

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

// Reads what is there onto `bytes`, without waiting: what poll() saw may
// be gone by now (dropped as a stop gave the terminal back); false at end
// of input or on a failure.
bool read_some(int handle, std::string& bytes)
{
    char chunk[256];
    const int flags = fcntl(handle, F_GETFL);
    fcntl(handle, F_SETFL, flags | O_NONBLOCK);
    ssize_t count;
    do {
        count = read(handle, chunk, sizeof chunk);
    } while (count < 0 && errno == EINTR);
    const bool nothing_yet = count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    fcntl(handle, F_SETFL, flags);
    if (count > 0) bytes.append(chunk, static_cast<std::size_t>(count));
    return count > 0 || nothing_yet;
}

int milliseconds_until(Clock::time_point when)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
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

// A stop or a signal meanwhile ends the wait: the terminal's answers are
// then read (and dropped) as it is given back.
TerminalReport TerminalSession::ask(std::string_view questions, int milliseconds, bool cursor)
{
    const std::sig_atomic_t restores = state.restores;
    if (cursor) replies_.expect_cursor(true);
    asked_answers_ = replies_.attribute_answers();
    asked_at_ = Clock::now();
    state.owed = 1;
    write_all(questions);
    const auto deadline = asked_at_ + std::chrono::milliseconds(milliseconds);
    while (!answered() && state.set_up && state.restores == restores) {
        const int left = milliseconds_until(deadline);
        if (left <= 0) break;
        pollfd entry{handle_, POLLIN, 0};
        const int ready = poll(&entry, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        // Read only while still set up: a stop and bg meanwhile would
        // otherwise have the process stopped again for reading.
        std::string bytes;
        bool more;
        {
            SignalsHeld held;
            more = state.set_up && read_some(handle_, bytes);
        }
        if (!more) break;
        keys_ += take(bytes);
    }
    // Answers come in order: once the device attributes are in, the
    // cursor's answer came before them or never will.
    if (cursor && answered()) replies_.expect_cursor(false);
    return replies_.report();
}

// Until the display is back in the foreground after a stop, nothing is
// read or drawn; once it is, the terminal is set up again and redrawn.
bool TerminalSession::take_foreground(const std::function<void()>& redraw) const
{
    if (!state.set_up) {
        if (!in_foreground()) return false;
        SignalsHeld held;
        if (!state.set_up && state.entered) set_up_terminal();
    }
    redraw();
    return true;
}

// The first key read ends the wait. A sequence begun is given the time
// its rest may take; where nothing more comes, it is given up (as keys, or
// dropped where only an answer begins so). The terminal's answers to
// questions are no keys.
void TerminalSession::wait_for_key(const std::function<void()>& redraw)
{
    bool drawn = true;
    while (keys_.empty()) {
        pollfd entries[2] = {{state.wake[0], POLLIN, 0}, {handle_, POLLIN, 0}};
        const nfds_t count = drawn ? 2 : 1;
        const int timeout =
            !drawn ? BACKGROUND_LOOK_MILLISECONDS : replies_.holding() ? tail_milliseconds() : -1;
        const int ready = poll(entries, count, timeout);
        if (ready < 0 && errno != EINTR) return;
        if (ready == 0 && drawn) keys_ += replies_.flush();
        if (entries[0].revents & POLLIN) {
            drain_pipe(state.wake[0]);
            drawn = false;
        }
        if (!drawn) drawn = take_foreground(redraw);
        std::string bytes;
        if (drawn && count == 2 && (entries[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (!read_some(handle_, bytes)) return;
            keys_ += take(bytes);
        }
    }
    keys_.clear();
}

int TerminalSession::tail_milliseconds() const
{
    return replies_.holding_answer() || owed_milliseconds() > 0 ? ANSWER_TAIL_MILLISECONDS
                                                                : KEY_TAIL_MILLISECONDS;
}

// How much longer the answers asked for may still come; 0 once they are in
// (or were dropped as the terminal was given back).
int TerminalSession::owed_milliseconds() const
{
    if (!state.owed) return 0;
    return milliseconds_until(asked_at_ + std::chrono::milliseconds(OWED_ANSWER_MILLISECONDS));
}

// The keys among the bytes read; the open questions closed once their
// device attributes are in.
std::string TerminalSession::take(std::string_view bytes)
{
    std::string keys = replies_.take(bytes);
    if (answered()) state.owed = 0;
    return keys;
}

// Before the settings go back: answers still owed are waited for, a
// sequence begun is given its time, and whatever else the terminal sent is
// read and dropped, so that none of it is left for the shell.
void TerminalSession::settle()
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(OWED_ANSWER_MILLISECONDS);
    while (Clock::now() < deadline) {
        const int wanted = std::max(owed_milliseconds(), replies_.holding() ? tail_milliseconds() : 0);
        std::string bytes;
        if (!wait_readable(handle_, std::min(wanted, milliseconds_until(deadline))) ||
            !read_some(handle_, bytes))
            break;
        take(bytes);
    }
    replies_.flush();
    state.owed = 0;  // waited for here, not again as the terminal is given back
}
