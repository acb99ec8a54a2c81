// The terminal session's reading: the answers to its questions, the wait
// for one key, and the last answers read before the terminal is given back.
#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "terminal/backend.h"
#include "terminal/session_state.h"

using namespace terminal_session;

namespace {

// How often a display waiting in the background looks whether it has
// been brought to the foreground (a shell's fg need not signal it).
constexpr int BACKGROUND_LOOK_MILLISECONDS = 50;

// How long the rest of a sequence begun may take after its last byte: a
// key's bytes come together, an answer may be split on the way (a slow
// link). The longer time is for what only an answer begins so, and for
// anything while the answers are owed.
constexpr int KEY_TAIL_MILLISECONDS = 50;
constexpr int ANSWER_TAIL_MILLISECONDS = 300;
// How long after the questions their answers may still come: well past
// the wait for them (1.5 s), for a link slower than that; a terminal
// that has not answered by then is taken for one that never will.
constexpr int OWED_ANSWER_MILLISECONDS = 5000;
// How long after the key the answers still owed are waited for before the
// terminal is given back (ending when the last is in), and the longest
// that reading may take whatever the terminal keeps sending.
constexpr int AFTER_KEY_MILLISECONDS = 1000;

using Clock = std::chrono::steady_clock;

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

TerminalReport TerminalSession::ask(std::string_view questions, int milliseconds, bool cursor)
{
    send_questions(questions, cursor);
    return wait_for_answers(milliseconds);
}

void TerminalSession::send_questions(std::string_view questions, bool cursor)
{
    note_questions(cursor);
    write_all(questions);
}

void TerminalSession::note_questions(bool cursor)
{
    cursor_asked_ = cursor;
    if (cursor) replies_.expect_cursor(true);
    asked_answers_ = replies_.attribute_answers();
    asked_at_ = Clock::now();
    state.owed = 1;
}

// A stop or a signal meanwhile ends the wait: the terminal's answers are
// then read (and dropped) as it is given back.
TerminalReport TerminalSession::wait_for_answers(int milliseconds, int or_readable)
{
    const std::sig_atomic_t restores = state.restores;
    const auto deadline = asked_at_ + std::chrono::milliseconds(milliseconds);
    while (!answered() && state.set_up && state.restores == restores) {
        const int left = milliseconds_until(deadline);
        if (left <= 0) break;
        pollfd entries[2] = {{handle_, POLLIN, 0}, {or_readable, POLLIN, 0}};
        const int ready = poll(entries, or_readable >= 0 ? 2 : 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || entries[1].revents != 0) break;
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
    if (cursor_asked_ && answered()) replies_.expect_cursor(false);
    return replies_.report();
}

void TerminalSession::forget_questions()
{
    if (cursor_asked_) replies_.expect_cursor(false);
    state.owed = 0;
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
    const auto deadline = Clock::now() + std::chrono::milliseconds(AFTER_KEY_MILLISECONDS);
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
