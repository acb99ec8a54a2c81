// The signals taken over while a display is up, and the keys' settings.
#include <csignal>
#include <cstdlib>
#include <iterator>

#include <pthread.h>

#include "screen/screen.h"

namespace {

// The signals that end the program: the display is given back first.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// The signals of a fault or an abort: the display is given back from the
// handler, and the process ends as the signal would have.
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGQUIT, SIGTRAP};
// Signal numbers this module keeps a place for.
constexpr int SIGNAL_LIMIT = 65;

// The ending signal that arrived while a display was up, or 0.
volatile std::sig_atomic_t ending_signal = 0;
// For each extra signal, whether it arrived and was not taken yet.
volatile std::sig_atomic_t arrived[SIGNAL_LIMIT];
// What a crash signal runs before the process ends, or nullptr.
void (*volatile crash_restore)() = nullptr;
// The dispositions in force before the guard, and which it replaced.
struct sigaction previous_actions[SIGNAL_LIMIT];
bool replaced[SIGNAL_LIMIT];
// The signals the guard notes, ending and extra.
sigset_t noted;

bool is_ending(int signal_number)
{
    for (int each : ENDING_SIGNALS)
        if (each == signal_number) return true;
    return false;
}

void note_signal(int signal_number)
{
    if (is_ending(signal_number))
        ending_signal = signal_number;
    else if (signal_number > 0 && signal_number < SIGNAL_LIMIT)
        arrived[signal_number] = 1;
}

// SA_RESETHAND and SA_NODEFER: raised again, the signal ends the process.
void on_crash(int signal_number)
{
    if (crash_restore != nullptr) crash_restore();
    raise(signal_number);
}

// The signal taken over by `handler`, unless the program was started with
// it ignored. No SA_RESTART: a wait that a signal cuts short returns.
void take_over(int signal_number, void (*handler)(int), int flags = 0)
{
    if (signal_number <= 0 || signal_number >= SIGNAL_LIMIT || replaced[signal_number]) return;
    sigaction(signal_number, nullptr, &previous_actions[signal_number]);
    if (previous_actions[signal_number].sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    replaced[signal_number] = true;
}

void give_back(int signal_number)
{
    if (!replaced[signal_number]) return;
    replaced[signal_number] = false;
    sigaction(signal_number, &previous_actions[signal_number], nullptr);
}

}  // namespace

SignalGuard::SignalGuard(std::initializer_list<int> extra, SignalDelivery delivery) : delivery_(delivery)
{
    ending_signal = 0;
    sigemptyset(&noted);
    for (int each : ENDING_SIGNALS) sigaddset(&noted, each);
    for (int each : extra) {
        if (each > 0 && each < SIGNAL_LIMIT) arrived[each] = 0;
        sigaddset(&noted, each);
    }
    if (delivery_ == SignalDelivery::IN_WAIT_ONLY) sigprocmask(SIG_BLOCK, &noted, &previous_mask_);
    for (int each : ENDING_SIGNALS) take_over(each, note_signal);
    for (int each : extra) take_over(each, note_signal);
    take_over(SIGPIPE, SIG_IGN);
}

int SignalGuard::pending()
{
    return ending_signal;
}

bool SignalGuard::take(int signal_number)
{
    if (signal_number <= 0 || signal_number >= SIGNAL_LIMIT || !arrived[signal_number]) return false;
    arrived[signal_number] = 0;
    return true;
}

int SignalGuard::wait(pollfd* handles, nfds_t count, int milliseconds) const
{
    if (delivery_ == SignalDelivery::ANY_TIME) return poll(handles, count, milliseconds);
    timespec timeout{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    return ppoll(handles, count, milliseconds < 0 ? nullptr : &timeout, &previous_mask_);
}

void SignalGuard::stop_process() const
{
    struct sigaction action {}, noting {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTSTP, &action, &noting);
    sigset_t stop, before;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, &before);
    raise(SIGTSTP);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    sigaction(SIGTSTP, &noting, nullptr);
}

void SignalGuard::restore_on_crash(void (*restore)())
{
    crash_restore = restore;
    for (int each : CRASH_SIGNALS) take_over(each, on_crash, static_cast<int>(SA_RESETHAND | SA_NODEFER));
}

void SignalGuard::release()
{
    if (!held_) return;
    held_ = false;
    crash_restore = nullptr;
    for (int each = 1; each < SIGNAL_LIMIT; ++each) give_back(each);
    if (delivery_ == SignalDelivery::IN_WAIT_ONLY) sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
    const int signal_number = ending_signal;
    if (signal_number == 0) return;
    std::raise(signal_number);
    std::_Exit(128 + signal_number);
}

termios key_settings(const termios& saved)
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

SignalsBlocked::SignalsBlocked()
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved_);
}

SignalsBlocked::~SignalsBlocked()
{
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}
