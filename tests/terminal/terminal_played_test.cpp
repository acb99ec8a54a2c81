// The built program on a pseudo-terminal the test plays, beyond the table
// of answers: a terminal a second away, and the Linux console by its name.
#include <gtest/gtest.h>

#include <string>

#include "tests/terminal/terminal_played.h"

namespace {

using namespace played;

const winsize TERMINAL_80X24_PIXELS{24, 80, 800, 480};

// A sixel terminal across a slow link: its answers a second after the
// questions (the whole round trip) are still waited for, and the picture
// is drawn in sixels, not symbols.
TEST(TerminalAcrossASlowLink, ASixelTerminalASecondAwayGetsSixels)
{
    PlayedTerminal terminal(TERMINAL_80X24_PIXELS);
    terminal.start(program_environment({}));
    ASSERT_TRUE(terminal.pump(10000, QUESTIONS_END)) << "no questions asked";
    const std::size_t asked = terminal.output().find(QUESTIONS_END);
    terminal.pump(1000);
    ASSERT_EQ(terminal.output().find(DRAWING, asked), std::string::npos) << "drawn before the answers came";
    terminal.send("\x1b[6;20;10t" + SIXEL_ATTRIBUTES);
    EXPECT_TRUE(terminal.pump(10000, "\x1bP0;1;0q", asked)) << "no sixels drawn";
    terminal.send("q");
    const int status = terminal.wait_for_end(10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(terminal.left_for_the_shell(), "");
}

// The Linux console by its name (TERM=linux, as over ssh from one): no
// questions (the kitty query would show as text there), the picture in
// the console's own colours, and, for a console without an alternate
// screen, its cursor saved and restored around the picture.
TEST(TheLinuxConsoleByName, NoQuestionsItsColoursAndItsCursorBack)
{
    PlayedTerminal terminal({25, 80, 0, 0});
    terminal.start(program_environment({"TERM=linux"}));
    ASSERT_TRUE(terminal.pump(10000, DRAWING)) << "nothing drawn";
    ASSERT_TRUE(terminal.pump(10000, "\x1b[0m", terminal.output().find(DRAWING)));
    const std::string drawing = terminal.output();
    EXPECT_EQ(drawing.find(QUESTIONS_END), std::string::npos) << "asked questions";
    EXPECT_EQ(drawing.find("\x1b_G"), std::string::npos);
    EXPECT_EQ(drawing.find("38;"), std::string::npos);
    EXPECT_NE(drawing.find("\u2588"), std::string::npos);
    terminal.send("q");
    const int status = terminal.wait_for_end(10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(pty_test::same_settings(terminal.settings(), terminal.before())) << "settings not restored";
    EXPECT_TRUE(terminal.output().starts_with("\x1b" "7" + pty_test::ENTER));
    EXPECT_TRUE(terminal.output().ends_with(pty_test::RESTORE + "\x1b" "8"));
    EXPECT_EQ(terminal.left_for_the_shell(), "");
}

}  // namespace
