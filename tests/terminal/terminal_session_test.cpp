// The terminal session over pseudo-terminals: the terminal given back on
// every way out, and job control as a shell drives it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "terminal/backend.h"
#include "tests/terminal/terminal_pty.h"

namespace {

using namespace pty_test;

TEST(TerminalRestore, DisplaySettingsAreRawWithSignalKeys)
{
    PseudoTerminal pty;
    const termios raw = display_settings(pty.settings());
    EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | IEXTEN));
    EXPECT_TRUE(raw.c_lflag & ISIG) << "Ctrl-C, Ctrl-\\ and Ctrl-Z still raise their signals";
    EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
}

TEST(TerminalRestore, EnterThenLeaveGivesTheSettingsBack)
{
    PseudoTerminal pty;
    const termios before = pty.settings();
    {
        TerminalSession session(dup(pty.slave));
        ASSERT_TRUE(session.enter());
        EXPECT_TRUE(same_settings(pty.settings(), display_settings(before)));
        EXPECT_EQ(pty.read_until(ENTER), ENTER);
        session.write_all("picture");
        // An arrow: three bytes, one keystroke, the last two a moment late
        // as over a slow link.
        std::thread typist([&] {
            EXPECT_EQ(write(pty.master, "\x1b", 1), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(write(pty.master, "[A", 2), 2);
        });
        int redraws = 0;
        session.wait_for_key([&] { ++redraws; });
        EXPECT_EQ(redraws, 0);
        session.leave();
        typist.join();
    }
    EXPECT_TRUE(same_settings(pty.settings(), before));
    EXPECT_EQ(pty.read_until(RESTORE), ENTER + "picture" + RESTORE);
    pollfd entry{pty.slave, POLLIN, 0};
    EXPECT_EQ(poll(&entry, 1, 0), 0) << "no byte of the key is left for the shell";
}

TEST(TerminalRestore, NotATerminal)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    TerminalSession session(fds[0]);
    EXPECT_FALSE(session.enter());
}

// A job holding the session on the pseudo-terminal, as a shell runs one:
// a session leader stands for the shell, with the pseudo-terminal as its
// controlling terminal, and runs the job in a process group of its own in
// the foreground. `then` runs once the terminal is set up. The shell
// reports the job's stops and its end, and does what the test tells it:
// 'f' foreground and continue (fg after Ctrl-Z), 'b' continue in the
// background (bg), 'g' foreground without a signal (fg of a running job),
// 's' take the terminal back, 'h' hang up the job, 'z' stop it (Ctrl-Z).
class Job {
public:
    template <typename Then>
    Job(PseudoTerminal& pty, Then then)
    {
        int commands[2], events[2];
        if (pipe(commands) != 0 || pipe(events) != 0) throw std::runtime_error("pipe");
        shell_ = fork();
        if (shell_ == 0) {
            close(commands[1]);
            close(events[0]);
            setsid();
            ioctl(pty.slave, TIOCSCTTY, 0);
            const pid_t job = fork();
            if (job == 0) run_job(pty, then);
            run_shell(pty.slave, job, commands[0], events[1]);
        }
        close(commands[0]);
        close(events[1]);
        commands_ = commands[1];
        events_ = events[0];
    }
    ~Job()
    {
        kill(shell_, SIGKILL);
        waitpid(shell_, nullptr, 0);
        close(commands_);
        close(events_);
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    void tell(char command) const { ASSERT_EQ(write(commands_, &command, 1), 1); }
    // The signal that stopped the job, 0 if it ended instead.
    int wait_for_stop()
    {
        const std::string event = next_event();
        return event[0] == 'S' ? static_cast<unsigned char>(event[1]) : 0;
    }
    // The job's wait status once it ended; -1 if it stopped instead.
    int wait_for_end()
    {
        const std::string event = next_event();
        if (event[0] != 'E') return -1;
        int status;
        std::memcpy(&status, event.data() + 1, sizeof status);
        return status;
    }

private:
    template <typename Then>
    [[noreturn]] static void run_job(PseudoTerminal& pty, Then then)
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setpgid(0, 0);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        while (tcgetpgrp(pty.slave) != getpgrp()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        {
            TerminalSession session(dup(pty.slave));
            if (!session.enter()) _exit(100);
            then(session);
        }
        _exit(0);
    }

    [[noreturn]] static void run_shell(int terminal, pid_t job, int commands, int events)
    {
        signal(SIGTTOU, SIG_IGN);
        setpgid(job, job);
        tcsetpgrp(terminal, job);
        for (;;) {
            int status = 0;
            if (waitpid(job, &status, WNOHANG | WUNTRACED) == job) {
                char event[1 + sizeof status] = {WIFSTOPPED(status) ? 'S' : 'E'};
                if (WIFSTOPPED(status)) event[1] = static_cast<char>(WSTOPSIG(status));
                else std::memcpy(event + 1, &status, sizeof status);
                if (write(events, event, sizeof event) != sizeof event || event[0] == 'E') _exit(0);
            }
            pollfd entry{commands, POLLIN, 0};
            char command;
            if (poll(&entry, 1, 5) <= 0) continue;
            if (read(commands, &command, 1) != 1) _exit(1);
            if (command == 'f' || command == 'g') tcsetpgrp(terminal, job);
            if (command == 'b' || command == 's') tcsetpgrp(terminal, getpgrp());
            if (command == 'f' || command == 'b') kill(job, SIGCONT);
            if (command == 'h') kill(job, SIGHUP);
            if (command == 'z') kill(job, SIGTSTP);
        }
    }

    std::string next_event()
    {
        std::string event(1 + sizeof(int), '\0');
        pollfd entry{events_, POLLIN, 0};
        if (poll(&entry, 1, 10000) <= 0 || read(events_, event.data(), event.size()) != static_cast<ssize_t>(event.size()))
            return "?";
        return event;
    }

    pid_t shell_ = -1;
    int commands_ = -1;  // test -> shell
    int events_ = -1;    // shell -> test
};

bool exited_with(int status, int code)
{
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool killed_by(int status, int signal)
{
    return status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

TEST(TerminalRestore, EndingSignalsRestoreThenEndByTheSameSignal)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        PseudoTerminal pty;
        const termios before = pty.settings();
        Job job(pty, [signal](TerminalSession& session) {
            session.write_all("picture");
            raise(signal);
        });
        const std::string out = pty.read_until(RESTORE);
        EXPECT_TRUE(killed_by(job.wait_for_end(), signal));
        EXPECT_EQ(out, ENTER + "picture" + RESTORE);
        EXPECT_TRUE(same_settings(pty.settings(), before));
    }
}

TEST(TerminalRestore, ExitRestores)
{
    PseudoTerminal pty;
    const termios before = pty.settings();
    Job job(pty, [](TerminalSession&) { std::exit(1); });
    const std::string out = pty.read_until(RESTORE);
    EXPECT_TRUE(exited_with(job.wait_for_end(), 1));
    EXPECT_EQ(out, ENTER + RESTORE);
    EXPECT_TRUE(same_settings(pty.settings(), before));
}

// Ctrl-Z then fg: given back while stopped, taken again and redrawn.
TEST(TerminalRestore, StopRestoresAndContinueSetsUpAndRedraws)
{
    PseudoTerminal pty;
    const termios before = pty.settings();
    Job job(pty, [](TerminalSession& session) {
        raise(SIGTSTP);
        session.wait_for_key([&] { session.write_all("redrawn"); });
    });
    ASSERT_EQ(job.wait_for_stop(), SIGTSTP);
    EXPECT_EQ(pty.read_until(RESTORE), ENTER + RESTORE);
    EXPECT_TRUE(same_settings(pty.settings(), before));

    job.tell('f');
    EXPECT_EQ(pty.read_until("redrawn"), ENTER + RESTORE + ENTER + "redrawn");
    EXPECT_TRUE(same_settings(pty.settings(), display_settings(before)));
    ASSERT_EQ(write(pty.master, "x", 1), 1);
    EXPECT_TRUE(exited_with(job.wait_for_end(), 0));
    EXPECT_EQ(pty.read_until(ENTER + "redrawn" + RESTORE), ENTER + RESTORE + ENTER + "redrawn" + RESTORE);
    EXPECT_TRUE(same_settings(pty.settings(), before));
}

// Ctrl-Z, bg, fg: in the background nothing is written and no setting
// touched; back in the foreground (without a signal, as bash's fg of a
// running job) the terminal is set up and the picture drawn again.
TEST(TerminalRestore, BackgroundLeavesTheTerminalAloneUntilForeground)
{
    PseudoTerminal pty;
    const termios before = pty.settings();
    Job job(pty, [](TerminalSession& session) {
        raise(SIGTSTP);
        session.wait_for_key([&] { session.write_all("redrawn"); });
    });
    ASSERT_EQ(job.wait_for_stop(), SIGTSTP);
    EXPECT_EQ(pty.read_until(RESTORE), ENTER + RESTORE);

    job.tell('b');
    // A while in the background, a line typed for the shell meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(write(pty.master, "ls\n", 3), 3);
    EXPECT_EQ(pty.read_until("ls\r\n"), ENTER + RESTORE + "ls\r\n") << "nothing drawn in the background";
    EXPECT_TRUE(same_settings(pty.settings(), before));
    char typed[3];
    ASSERT_EQ(read(pty.slave, typed, 3), 3) << "the shell's input left to the shell";

    job.tell('g');
    EXPECT_EQ(pty.read_until("redrawn"), ENTER + RESTORE + "ls\r\n" + ENTER + "redrawn");
    EXPECT_TRUE(same_settings(pty.settings(), display_settings(before)));
    ASSERT_EQ(write(pty.master, "x", 1), 1);
    EXPECT_TRUE(exited_with(job.wait_for_end(), 0));
    EXPECT_TRUE(same_settings(pty.settings(), before));
}

// Ctrl-Z in the middle of a picture: the restore cancels the picture's
// sequence first, and the rest of the picture is never written; back in
// the foreground the picture is drawn again whole.
TEST(TerminalRestore, StopInTheMiddleOfAPictureCancelsIt)
{
    PseudoTerminal pty;
    const std::string picture = "\x1bPq" + std::string(256 * 1024, '~') + "\x1b\\";
    Job job(pty, [&picture](TerminalSession& session) {
        session.write_all(picture);
        session.wait_for_key([&] { session.write_all("redrawn"); });
    });
    // The picture fills the terminal's buffer while nothing reads it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    job.tell('z');
    const std::string cut = pty.read_until(RESTORE);
    ASSERT_EQ(job.wait_for_stop(), SIGTSTP);
    ASSERT_TRUE(cut.ends_with(RESTORE));
    EXPECT_LT(cut.size(), picture.size()) << "the stop came in the middle of the picture";
    EXPECT_TRUE(RESTORE.starts_with("\x18\x1b\\")) << "CAN, then ST";

    job.tell('f');
    const std::string after = pty.read_until("redrawn").substr(cut.size());
    EXPECT_EQ(after, ENTER + "redrawn") << "none of the cut picture after the restore";
    ASSERT_EQ(write(pty.master, "x", 1), 1);
    EXPECT_TRUE(exited_with(job.wait_for_end(), 0));
}

// A hang-up that reaches the display after the shell has taken the
// terminal back: the restore runs and the process ends by the signal,
// never stopped for writing from the background.
TEST(TerminalRestore, HangUpAfterTheShellTookTheTerminal)
{
    PseudoTerminal pty;
    const termios before = pty.settings();
    Job job(pty, [](TerminalSession& session) {
        session.write_all("picture");
        session.wait_for_key([] {});
    });
    pty.read_until("picture");
    job.tell('s');
    job.tell('h');
    const int status = job.wait_for_end();
    EXPECT_TRUE(killed_by(status, SIGHUP)) << (status < 0 ? "stopped" : "status " + std::to_string(status));
    EXPECT_EQ(pty.read_until(RESTORE), ENTER + "picture" + RESTORE);
    EXPECT_TRUE(same_settings(pty.settings(), before));
}

TEST(TerminalRestore, ResizeRedraws)
{
    PseudoTerminal pty;
    Job job(pty, [](TerminalSession& session) {
        raise(SIGWINCH);
        session.wait_for_key([&] {
            const TerminalSize size = session.size();
            session.write_all("redrawn at " + std::to_string(size.columns) + "x" +
                              std::to_string(size.rows));
        });
    });
    EXPECT_NE(pty.read_until("redrawn at 80x24").find("redrawn at 80x24"), std::string::npos);
    ASSERT_EQ(write(pty.master, "x", 1), 1);
    EXPECT_TRUE(exited_with(job.wait_for_end(), 0));
}

}  // namespace
