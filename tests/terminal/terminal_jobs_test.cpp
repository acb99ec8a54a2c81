// Job control in a tmux pane, as a shell user meets it: Ctrl-Z, bg, fg and
// a key; and the pane's shell hung up while the picture is shown. Each is
// tried many times over, as the faults it guards against were races.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include <sys/prctl.h>
#include <sys/wait.h>

#include "tests/terminal/terminal_tmux.h"

namespace {

using namespace tmux_pane;

constexpr int TRIALS = 20;

// 80x40 with 1:2 cells: the picture is 30 rows of 80 columns.
constexpr int COLUMNS = 80;
constexpr int ROWS = 40;
constexpr int PICTURE_ROWS = 30;

// Whether the picture stands whole in the pane in both its colours. The
// wait has a deadline (eventually's); a picture that never looks right
// fails the trial there, rather than every later wait of every trial
// running out in turn.
bool picture_shown(const Session& session)
{
    const PictureSeen seen = session.pane.wait_for_picture(PICTURE_ROWS, 0, COLUMNS - 1);
    return seen.rows == PICTURE_ROWS && seen.left_cells > 0 && seen.right_cells > 0;
}

// Whether the shell is back at its prompt on the main screen, the cursor
// shown and no picture on the screen.
bool shell_has_the_terminal(const Session& session)
{
    const TmuxPane& pane = session.pane;
    return pane.format("#{alternate_on}") == "0" && pane.format("#{cursor_flag}") == "1" &&
           pane.at_prompt() && look_at(pane.screen_with_colours()).rows == 0;
}

// Ctrl-Z, then bg: the display runs on in the background without touching
// the terminal (the shell's prompt and typing stay on the main screen, and
// the job is not stopped for output); fg brings the picture back, and a
// key ends it as usual.
TEST(TerminalJobs, StopBackgroundForegroundThenKey)
{
    Session session(COLUMNS, ROWS);
    for (int trial = 0; trial < TRIALS; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        if (trial > 0) session.start();
        ASSERT_TRUE(picture_shown(session)) << session.pane.screen();

        session.pane.press("C-z");
        ASSERT_TRUE(eventually([&] { return shell_has_the_terminal(session); })) << session.pane.screen();
        session.pane.type_line("bg");
        // "running-1" once the job runs in the background, "running-0" had
        // it stopped again; the typed line holds neither.
        session.pane.type_line("echo running-$(jobs -r | wc -l)");
        ASSERT_TRUE(eventually([&] {
            const std::string screen = session.pane.screen();
            return screen.find("\nrunning-") != std::string::npos;
        }));
        EXPECT_NE(session.pane.screen().find("\nrunning-1\n"), std::string::npos) << session.pane.screen();
        EXPECT_TRUE(eventually([&] { return shell_has_the_terminal(session); })) << session.pane.screen();

        session.pane.type_line("fg");
        ASSERT_TRUE(picture_shown(session)) << session.pane.screen();
        EXPECT_EQ(session.pane.format("#{cursor_flag}"), "0") << "cursor hidden again";
        session.pane.press("q");
        session.expect_ended_cleanly(0);
        if (HasFailure()) break;  // one failed trial says it all
    }
}

// The process ids of a process's children.
std::vector<pid_t> children_of(pid_t parent)
{
    std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    std::vector<pid_t> out;
    for (pid_t pid; in >> pid;) out.push_back(pid);
    return out;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string run_stty(const std::string& terminal)
{
    return run_program({on_path("stty"), "-g", "-F", terminal}).output;
}

// The shell hung up while the picture is shown (its ssh link lost, say):
// it passes the hang-up on to the display and takes the terminal back as
// it ends, maybe before the display restores it. The display must restore
// it all the same and end by the hang-up, never stopped for writing to a
// terminal no longer its own. The shell runs under a holder that keeps the
// terminal open after it, to see the terminal afterwards; and this test
// process adopts the orphaned display, to see how it ends.
TEST(TerminalJobs, HangUpOfTheShell)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (int trial = 0; trial < TRIALS; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        Session session(COLUMNS, ROWS, true);
        ASSERT_TRUE(picture_shown(session)) << session.pane.screen();
        const std::vector<pid_t> shells = children_of(std::stoi(session.pane.format("#{pane_pid}")));
        ASSERT_EQ(shells.size(), 1u);
        const std::vector<pid_t> children = children_of(shells[0]);
        ASSERT_EQ(children.size(), 1u);
        const pid_t display = children[0];

        ASSERT_EQ(kill(shells[0], SIGHUP), 0);
        int status = 0;
        pid_t waited = 0;
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             waited != display && std::chrono::steady_clock::now() < end;) {
            waited = waitpid(display, &status, WNOHANG | WUNTRACED);
            if (waited != display) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(waited, display) << "the display did not end";
        EXPECT_FALSE(WIFSTOPPED(status)) << "stopped by signal " << WSTOPSIG(status);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << "wait status " << status;
        if (WIFSTOPPED(status)) {
            kill(display, SIGKILL);
            waitpid(display, &status, 0);
        }

        EXPECT_TRUE(eventually([&] { return session.pane.format("#{alternate_on}") == "0"; }))
            << "the alternate screen left";
        EXPECT_EQ(session.pane.format("#{cursor_flag}"), "1") << "cursor shown";
        EXPECT_EQ(run_stty(session.pane.format("#{pane_tty}")), read_text(session.directory + "/before"))
            << "stty -g the same";
        if (HasFailure()) break;  // one failed trial says it all
    }
}

}  // namespace
