// Job control and ending signals in a tmux pane whose picture is passed
// through to xterm as a VT340 (tmux's allow-passthrough on): after Ctrl-Z
// and fg, Ctrl-Z, bg and fg, and SIGINT, SIGTERM or SIGHUP, xterm shows
// none of the picture's pixels once the shell has the pane again, and the
// pane is as before.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include "tests/terminal/terminal_tmux.h"
#include "tests/terminal/terminal_x11.h"

namespace {

using namespace tmux_pane;

constexpr int TRIALS = 5;
constexpr int COLUMNS = 100;
constexpr int ROWS = 40;

// xterm on a private X server, attached to the session's tmux server.
class OuterXterm {
public:
    explicit OuterXterm(const TmuxPane& pane)
        : terminal_({on_path("xterm"), "-ti", "vt340", "-geometry", std::to_string(COLUMNS) + "x" + std::to_string(ROWS) + "+0+0",
                     "-bg", "#ff00ff", "-e", TMUX, "-S", pane.format("#{socket_path}"), "attach", "-t", "main"},
                    x11_test::environment_with({"DISPLAY=" + server_.name(), "TERM=xterm"}))
    {
    }
    void resize(int width, int height)
    {
        x11_test::run_tool(server_, {"xdotool", "windowsize", window(), std::to_string(width), std::to_string(height)});
    }
    bool attached(const TmuxPane& pane) { return pane.format("#{session_attached}") == "1" && !window().empty(); }
    // The pixels in the colours of the fixture's two halves, as shown
    // (sixel colours within 1), in xterm's window.
    int picture_pixels()
    {
        const x11_test::Capture capture = x11_test::capture_window(server_, window(), folder_);
        auto near = [](const gif_writer::Colour& a, const gif_writer::Colour& b) {
            return std::abs(a.red - b.red) <= 1 && std::abs(a.green - b.green) <= 1 && std::abs(a.blue - b.blue) <= 1;
        };
        int count = 0;
        for (const gif_writer::Colour& c : capture.pixels)
            count += near(c, {203, 77, 12}) || near(c, {28, 142, 251});
        return count;
    }

private:
    std::string window()
    {
        if (window_.empty()) window_ = x11_test::visible_window_of(server_, terminal_.pid());
        return window_;
    }

    x11_test::Xvfb server_;
    x11_test::Child terminal_;
    std::string window_;
    std::string folder_ = directory_of(write_temp_file("capture", {}));
};

// The picture drawn in pixels over the pane, none of it in symbols.
bool picture_shown(OuterXterm& outer)
{
    return eventually([&] { return outer.picture_pixels() > 100 * 100; });
}

bool shell_has_the_terminal(const Session& session, OuterXterm& outer)
{
    const TmuxPane& pane = session.pane;
    return pane.format("#{alternate_on}") == "0" && pane.format("#{cursor_flag}") == "1" && pane.at_prompt() &&
           look_at(pane.screen_with_colours()).rows == 0 && outer.picture_pixels() == 0;
}

std::vector<pid_t> children_of(pid_t parent)
{
    std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    std::vector<pid_t> out;
    for (pid_t pid; in >> pid;) out.push_back(pid);
    return out;
}

class PassthroughJobs : public testing::Test {
protected:
    void SetUp() override
    {
        for (const std::string tool : {"Xvfb", "xterm", "xdotool", "xwd"})
            if (on_path(tool).empty()) GTEST_SKIP() << tool << " is not installed";
        // The first run, before xterm, draws symbols; it is ended, and the
        // pane taken over by xterm with the passthrough on.
        session_.emplace(COLUMNS, ROWS);
        // The key only once the picture is up: typed earlier, the terminal
        // would still echo it on the shell's screen.
        ASSERT_TRUE(eventually([&] {
            return session_->pane.format("#{alternate_on}") == "1" &&
                   tmux_pane::look_at(session_->pane.screen_with_colours()).rows > 0;
        })) << session_->pane.screen();
        session_->pane.press("q");
        session_->expect_ended_cleanly(0);
        session_->pane.tmux({"set-option", "-g", "allow-passthrough", "on"});
        outer_.emplace(session_->pane);
        ASSERT_TRUE(eventually([&] { return outer_->attached(session_->pane); })) << "xterm did not attach";
        // tmux learns xterm's cell size in pixels (here 6x13) only when
        // xterm's size changes; until then it has 16x32.
        outer_->resize(COLUMNS * 6 + 40, ROWS * 13);
        ASSERT_TRUE(eventually([&] { return session_->pane.format("#{pane_width}") == std::to_string(COLUMNS + 6); }));
    }

    std::optional<Session> session_;
    std::optional<OuterXterm> outer_;
};

TEST_F(PassthroughJobs, StopForegroundStopBackgroundForegroundThenKey)
{
    Session& session = *session_;
    for (int trial = 0; trial < TRIALS; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        session.start();
        ASSERT_TRUE(picture_shown(*outer_)) << session.pane.screen();
        for (const bool background : {false, true}) {
            SCOPED_TRACE(background ? "bg" : "no bg");
            session.pane.press("C-z");
            ASSERT_TRUE(eventually([&] { return shell_has_the_terminal(session, *outer_); })) << session.pane.screen();
            if (background) {
                // Run on in the background, never stopped again for reading
                // or writing: "running-1" (the typed line holds neither word).
                session.pane.type_line("bg");
                session.pane.type_line("echo running-$(jobs -r | wc -l)");
                ASSERT_TRUE(eventually([&] { return session.pane.screen().find("\nrunning-") != std::string::npos; }));
                EXPECT_NE(session.pane.screen().find("\nrunning-1\n"), std::string::npos) << session.pane.screen();
                EXPECT_TRUE(eventually([&] { return shell_has_the_terminal(session, *outer_); })) << session.pane.screen();
            }
            session.pane.type_line("fg");
            ASSERT_TRUE(picture_shown(*outer_)) << session.pane.screen();
        }
        session.pane.press("q");
        session.expect_ended_cleanly(0);
        EXPECT_TRUE(eventually([&] { return outer_->picture_pixels() == 0; })) << "no picture left in xterm";
    }
}

TEST_F(PassthroughJobs, EndingSignalsGiveThePaneBack)
{
    Session& session = *session_;
    for (int trial = 0; trial < TRIALS; ++trial)
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE("trial " + std::to_string(trial) + ", signal " + std::to_string(signal));
            session.start();
            ASSERT_TRUE(picture_shown(*outer_)) << session.pane.screen();
            const std::vector<pid_t> display = children_of(std::stoi(session.pane.format("#{pane_pid}")));
            ASSERT_EQ(display.size(), 1u);
            ASSERT_EQ(kill(display[0], signal), 0);
            session.expect_ended_cleanly(128 + signal);
            EXPECT_TRUE(eventually([&] { return outer_->picture_pixels() == 0; })) << "no picture left in xterm";
        }
}

}  // namespace
