// The terminal session over pseudo-terminals: the terminal given back on
// every way out, job control as a shell drives it, and the questions put
// to the terminal with their answers read.
#include <gtest/gtest.h>

#include <atomic>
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

#include "display/terminal_backend.h"

namespace {

// ---- The restore, over a pseudo-terminal -----------------------------------

struct PseudoTerminal {
    int master = -1;
    int slave = -1;
    PseudoTerminal()
    {
        winsize size{24, 80, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    }
    ~PseudoTerminal()
    {
        close(master);
        close(slave);
    }
    termios settings() const
    {
        termios now{};
        tcgetattr(slave, &now);
        return now;
    }
    // What the program wrote, waiting up to a while for `until` to appear.
    std::string read_until(const std::string& until)
    {
        for (int tries = 0; tries < 200 && output.find(until) == std::string::npos; ++tries) {
            pollfd entry{master, POLLIN, 0};
            if (poll(&entry, 1, 25) <= 0) continue;
            char bytes[4096];
            const ssize_t n = read(master, bytes, sizeof bytes);
            if (n > 0) output.append(bytes, static_cast<std::size_t>(n));
        }
        return output;
    }
    std::string output;
};

bool same_settings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

const std::string ENTER(TERMINAL_ENTER_SEQUENCE);
const std::string RESTORE(TERMINAL_RESTORE_SEQUENCE);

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

// ---- The questions, over a pseudo-terminal ----------------------------------

// Plays the terminal: waits for the questions, then sends `answer` in
// pieces of `piece` bytes.
std::thread answering(PseudoTerminal& pty, std::string answer, std::size_t piece)
{
    return std::thread([&pty, answer, piece] {
        pty.read_until("\x1b[c");
        for (std::size_t at = 0; at < answer.size(); at += piece) {
            const std::string part = answer.substr(at, piece);
            EXPECT_EQ(write(pty.master, part.data(), part.size()), static_cast<ssize_t>(part.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

TEST(TerminalQuestions, AnswersAreReadAndLateOnesAreNoKey)
{
    PseudoTerminal pty;
    TerminalSession session(dup(pty.slave));
    ASSERT_TRUE(session.enter());
    std::thread terminal = answering(pty, "\x1b[6;13;6t\x1b[?63;1;2;4;6c", 5);
    const TerminalReport report = session.ask(terminal_questions(false), 5000);
    terminal.join();
    EXPECT_TRUE(report.answered);
    EXPECT_TRUE(report.sixels);
    EXPECT_FALSE(report.kitty);
    EXPECT_EQ(report.cell_width, 6);
    EXPECT_EQ(report.cell_height, 13);

    // An answer arriving in the key wait (a slow link) is not the key.
    std::atomic<bool> key_sent = false;
    std::thread typist([&] {
        EXPECT_EQ(write(pty.master, "\x1b_Gi=31;OK\x1b\\", 12), 12);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        key_sent = true;
        EXPECT_EQ(write(pty.master, "k", 1), 1);
    });
    session.wait_for_key([] {});
    EXPECT_TRUE(key_sent);
    typist.join();
    session.leave();
    pollfd entry{pty.slave, POLLIN, 0};
    EXPECT_EQ(poll(&entry, 1, 0), 0) << "nothing left for the shell";
}

TEST(TerminalQuestions, AKeyStruckDuringTheQuestionsIsKept)
{
    PseudoTerminal pty;
    TerminalSession session(dup(pty.slave));
    ASSERT_TRUE(session.enter());
    std::thread terminal = answering(pty, "q\x1b[?62;c", 64);
    session.ask(terminal_questions(false), 5000);
    terminal.join();
    // The wait returns at once, the q being the key, and leaves a later
    // byte unread.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(write(pty.master, "z", 1), 1);
    });
    session.wait_for_key([] {});
    later.join();
    pollfd entry{pty.slave, POLLIN, 0};
    EXPECT_EQ(poll(&entry, 1, 1000), 1);
    session.leave();
}

TEST(TerminalQuestions, ASilentTerminalIsGivenUpOn)
{
    PseudoTerminal pty;
    TerminalSession session(dup(pty.slave));
    ASSERT_TRUE(session.enter());
    const TerminalReport report = session.ask(terminal_questions(true), 100);
    EXPECT_FALSE(report.answered);
    EXPECT_NE(pty.read_until("\x1b[c").find("\x1b[14t"), std::string::npos);
    session.leave();
}

}  // namespace
