// The built program in a tmux pane, as a person at a terminal uses it: a
// shell with some text on the screen, tgview on a picture, one key. Each
// test runs its own tmux server, so that they can run side by side.
#include <gtest/gtest.h>

#include <string>

#include "tests/terminal/terminal_tmux.h"

namespace {

using namespace tmux_pane;

struct KeyCase {
    const char* key;
    int status;
};

class TerminalKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(TerminalKeys, PictureInTrueColourThenTheTerminalAsBefore)
{
    Session session(80, 24);
    // 1:2 cells: 24 rows of 64 columns at 4:3, centred.
    const PictureSeen seen = session.pane.wait_for_picture(24, 8, 71);
    EXPECT_EQ(seen.rows, 24) << session.pane.screen();
    EXPECT_EQ(seen.first_column, 8);
    EXPECT_EQ(seen.last_column, 71);
    EXPECT_GE(seen.left_cells, 30 * 24) << "the left half flat in its widened colour";
    EXPECT_GE(seen.right_cells, 30 * 24);
    EXPECT_FALSE(seen.raw_colour);
    EXPECT_EQ(session.pane.format("#{cursor_flag}"), "0") << "cursor hidden";

    session.pane.press(GetParam().key);
    session.expect_ended_cleanly(GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Tmux, TerminalKeys,
                         testing::Values(KeyCase{"q", 0}, KeyCase{"Up", 0}, KeyCase{"F5", 0},
                                         KeyCase{"C-c", 130}),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                             std::string name = info.param.key;
                             return name == "C-c" ? std::string("CtrlC") : name;
                         });

TEST(TerminalResize, RedrawsAtTheNewSize)
{
    Session session(80, 24);
    ASSERT_EQ(session.pane.wait_for_picture(24, 8, 71).rows, 24) << session.pane.screen();
    session.pane.tmux({"resize-window", "-t", "main", "-x", "100", "-y", "30"});
    // 30 rows of 80 columns, centred in 100.
    const PictureSeen seen = session.pane.wait_for_picture(30, 10, 89);
    EXPECT_EQ(seen.rows, 30) << session.pane.screen();
    EXPECT_EQ(seen.first_column, 10);
    EXPECT_EQ(seen.last_column, 89);
    EXPECT_GE(seen.left_cells, 38 * 30);
    session.pane.press("q");
    session.expect_ended_cleanly(0);
}

// Where libchafa cannot be used, the symbols cannot be drawn: the run ends
// with the viewer's message and status 1 on the main screen, the terminal
// as before, and nothing of the loader's said. The broken library is
// found first through LD_LIBRARY_PATH.
enum class BrokenChafa { NOT_A_LIBRARY, WITHOUT_ITS_FUNCTIONS };

std::string folder_holding(BrokenChafa broken)
{
    if (broken == BrokenChafa::WITHOUT_ITS_FUNCTIONS) return CHAFA_WITHOUT_FUNCTIONS_DIR;
    const std::string text = "not a library\n";
    return directory_of(write_temp_file("libchafa.so.0", gif_writer::Bytes(text.begin(), text.end())));
}

class TerminalChafaBroken : public testing::TestWithParam<BrokenChafa> {};

TEST_P(TerminalChafaBroken, EndsWithTheViewersMessageAndTheTerminalAsBefore)
{
    Session session(80, 24, false, "LD_LIBRARY_PATH=" + folder_holding(GetParam()) + " ");
    session.expect_ended_cleanly(1);
    const std::string screen = session.pane.screen();
    EXPECT_NE(screen.find("colours\n\nThe picture cannot be drawn in this terminal: libchafa cannot be "
                          "loaded.\n" + PROMPT + "echo status"),
              std::string::npos)
        << screen;
}

INSTANTIATE_TEST_SUITE_P(Tmux, TerminalChafaBroken,
                         testing::Values(BrokenChafa::NOT_A_LIBRARY, BrokenChafa::WITHOUT_ITS_FUNCTIONS),
                         [](const testing::TestParamInfo<BrokenChafa>& info) {
                             return std::string(info.param == BrokenChafa::NOT_A_LIBRARY ? "NotALibrary"
                                                                                         : "WithoutItsFunctions");
                         });

}  // namespace
