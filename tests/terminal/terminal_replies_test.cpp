// The built program on a pseudo-terminal whose other side the test plays:
// it sets the window's size as the kernel reports it, answers the
// questions as a script says (odd sizes, answers split, late, long, padded,
// in C1 controls or never asked), then strikes the key. Whatever the
// terminal said, the program must wait for the key, end with the
// terminal's settings exactly as they were, the main screen and the cursor
// back, and leave nothing unread for the shell.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/terminal/terminal_played.h"

namespace {

using namespace played;

// One move of the terminal: once the program has written `after` (since
// the questions), a pause, then `bytes`. A key's step first checks that
// the display is still up: nothing before it may have ended it.
struct Step {
    std::string after;
    int pause_milliseconds = 0;
    std::string bytes;
    bool key = false;
};

struct ReplyScript {
    std::string name;
    winsize window;  // rows, columns, pixels across, pixels down
    std::vector<Step> steps;
    std::vector<std::string> environment = {};  // NAME=value, beside the usual
};

Step answer(std::string bytes, int pause = 0)
{
    return {"", pause, std::move(bytes), false};
}

// The key, struck once the picture is drawn and any wait for the rest of a
// sequence (300 ms at most) is over.
Step key_after_drawing(std::string bytes = "q")
{
    return {DRAWING, 400, std::move(bytes), true};
}

Step key_now(std::string bytes = "q")
{
    return {"", 0, std::move(bytes), true};
}

std::vector<Step> answered(const std::string& answers, const std::string& key = "q")
{
    return {answer(answers), key_after_drawing(key)};
}

// `bytes` one at a time, `pause` milliseconds before each (a slow link).
std::vector<Step> a_byte_every(int pause, const std::string& bytes)
{
    std::vector<Step> out;
    for (const char c : bytes) out.push_back(answer(std::string(1, c), pause));
    return out;
}

std::vector<Step> joined(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> out;
    for (const std::vector<Step>& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The cell size (CSI 6) or the text area (CSI 4) answered with `value`
// both ways, with kitty graphics and the device attributes after it.
std::vector<Step> size_answered(char which, const std::string& value)
{
    return answered(std::string("\x1b[") + which + ";" + value + ";" + value + "t" + KITTY_OK +
                    SIXEL_ATTRIBUTES);
}

const winsize TERMINAL_80X24{24, 80, 0, 0};
const winsize TERMINAL_80X24_PIXELS{24, 80, 800, 480};

std::vector<ReplyScript> scripts()
{
    const std::string kitty = KITTY_OK + SIXEL_ATTRIBUTES;
    std::vector<ReplyScript> out = {
        // The kernel's window size.
        {"window_0x0", {0, 0, 0, 0}, answered(kitty)},
        {"window_1x1_of_1_pixel", {1, 1, 1, 1}, answered(kitty)},
        {"window_30000_cells", {30000, 30000, 0, 0}, answered(kitty)},
        {"window_65535_cells_and_pixels", {65535, 65535, 65535, 65535}, answered(kitty)},
        {"kitty_65535_pixels", {24, 80, 65535, 65535}, answered(kitty)},
        {"kitty_2x1_cells_of_65535_pixels", {1, 2, 65535, 65535}, answered(kitty)},
        {"sixels_65535_pixels", {24, 80, 65535, 65535}, answered(SIXEL_ATTRIBUTES)},
        {"symbols_10000x30000_cells", {30000, 10000, 0, 0}, answered(PLAIN_ATTRIBUTES)},
        {"symbols_1x1", {1, 1, 0, 0}, answered(PLAIN_ATTRIBUTES)},
        // Answers split by a pause, or late.
        {"attributes_split_by_200ms", TERMINAL_80X24_PIXELS,
         {answer("\x1b[?6", 150), answer("2;4c", 200), key_after_drawing()}},
        {"graphics_answer_split_by_200ms", TERMINAL_80X24_PIXELS,
         {answer("\x1b_Gi=31;", 150), answer("OK\x1b\\", 200), answer(SIXEL_ATTRIBUTES),
          key_after_drawing()}},
        {"answers_late_after_an_early_key", TERMINAL_80X24_PIXELS,
         {key_now(), answer(kitty, 300)}},
        {"attributes_split_after_an_early_key", TERMINAL_80X24_PIXELS,
         {key_now(), answer("\x1b[?6", 150), answer("2;4c", 200)}},
        {"answers_late_before_the_key", TERMINAL_80X24_PIXELS, {answer(kitty, 300), key_after_drawing()}},
        {"no_answers", TERMINAL_80X24, {key_after_drawing()}},
        {"no_answers_and_an_early_key", TERMINAL_80X24, {key_now()}},
        // Long, malformed or unasked.
        {"attributes_over_64_bytes", TERMINAL_80X24_PIXELS,
         answered("\x1b[?62;1;2;3;4;6;7;8;9;15;16;17;18;21;22;28;29;100;101;102;103;104;105;c")},
        {"attributes_over_2000_bytes", TERMINAL_80X24_PIXELS,
         answered("\x1b[?62;" + std::string(2000, '1') + ";4c")},
        {"graphics_answer_over_512_bytes", TERMINAL_80X24_PIXELS,
         answered("\x1b_Gi=31;ENOTSUPPORTED:" + std::string(600, 'x') + "\x1b\\" + SIXEL_ATTRIBUTES)},
        {"cell_size_of_minus_1", TERMINAL_80X24_PIXELS, answered("\x1b[6;-1;-1t" + kitty)},
        // The name (XTVERSION) and the secondary attributes.
        {"name_split_by_200ms", TERMINAL_80X24_PIXELS,
         {answer("\x1bP>|fo", 150), answer("ot(1.13.1)\x1b\\", 200), answer(SIXEL_ATTRIBUTES), key_after_drawing()}},
        {"name_over_512_bytes", TERMINAL_80X24_PIXELS,
         answered("\x1bP>|foot(" + std::string(600, '1') + ")\x1b\\" + SIXEL_ATTRIBUTES)},
        {"name_and_attributes_late_after_an_early_key", TERMINAL_80X24_PIXELS,
         {key_now(), answer("\x1bP>|XTerm(379)\x1b\\\x1b[>24;279;0c" + SIXEL_ATTRIBUTES, 300)}},
        {"osc_reply_unasked", TERMINAL_80X24_PIXELS,
         {answer(kitty), answer("\x1b]11;rgb:0000/0000/0000\x1b\\", 200), key_after_drawing()}},
        {"dcs_reply_unasked", TERMINAL_80X24_PIXELS,
         {answer(kitty), answer("\x1bP1$r0m\x1b\\", 200), key_after_drawing()}},
        {"window_report_unasked", TERMINAL_80X24_PIXELS,
         {answer(kitty), answer("\x1b[8;24;80t\x1b[>1;4000;0c", 200), key_after_drawing()}},
        {"reply_with_the_key", TERMINAL_80X24_PIXELS,
         {answer(kitty), key_after_drawing("q\x1b]11;rgb:0000/0000/0000\x1b\\")}},
        {"reply_split_after_the_key", TERMINAL_80X24_PIXELS,
         {answer(kitty), key_after_drawing("q\x1b]11;rgb:00"), answer("00/0000/0000\x1b\\", 200)}},
        // A byte every 50 ms, before the key or after an early one.
        {"answers_a_byte_every_50ms", TERMINAL_80X24_PIXELS,
         joined({a_byte_every(50, kitty), {key_after_drawing()}})},
        {"answers_a_byte_every_50ms_after_an_early_key", TERMINAL_80X24_PIXELS,
         joined({{key_now()}, a_byte_every(50, kitty)})},
        // Later than the wait for them, with the key struck before they come.
        {"attributes_900ms_after_an_early_key", TERMINAL_80X24_PIXELS, {key_now(), answer(SIXEL_ATTRIBUTES, 900)}},
        {"attributes_after_the_wait_and_600ms_after_the_key", TERMINAL_80X24_PIXELS,
         {key_after_drawing(), answer(SIXEL_ATTRIBUTES, 600)}},
        {"name_byte_by_byte_after_the_wait_and_the_key", TERMINAL_80X24_PIXELS,
         joined({{key_after_drawing()}, a_byte_every(20, "\x1bP>|XTerm(379)\x1b\\" + PLAIN_ATTRIBUTES)})},
        // Padded with NUL bytes.
        {"answers_padded_with_nul", TERMINAL_80X24_PIXELS,
         answered(std::string("\0\0\x1b_Gi=31;\0OK\x1b\\\0\x1b[?62;\0" "4c\0", 22))},
        {"nul_padding_alone_after_an_early_key", TERMINAL_80X24_PIXELS,
         {key_now(), answer(std::string("\0\0\0", 3), 100), answer(PLAIN_ATTRIBUTES, 100)}},
        // In 8-bit C1 controls (xterm after S8C1T).
        {"attributes_after_8_bit_csi", TERMINAL_80X24_PIXELS, answered("\x9b?63;1;4c")},
        {"answers_in_8_bit_c1", TERMINAL_80X24_PIXELS,
         answered("\x9fGi=31;OK\x9c\x90>|XTerm(379)\x9c\x9b>19;379;0c\x9b?63;1;4c")},
        {"8_bit_csi_split_after_an_early_key", TERMINAL_80X24_PIXELS,
         {key_now(), answer("\x9b", 100), answer("?62;4c", 200)}},
        // In C1 controls encoded in UTF-8.
        {"attributes_after_utf8_csi", TERMINAL_80X24_PIXELS, answered("\xc2\x9b?63;1;4c")},
        {"answers_in_utf8_c1", TERMINAL_80X24_PIXELS,
         answered("\xc2\x9fGi=31;OK\xc2\x9c\xc2\x90>|XTerm(379)\xc2\x9c\xc2\x9b?63;1;4c")},
        {"utf8_csi_a_byte_every_50ms", TERMINAL_80X24_PIXELS,
         joined({a_byte_every(50, "\xc2\x9b?62;4c"), {key_after_drawing()}})},
        // Inside a tmux that cannot be reached, so that its client says at
        // once that nothing is passed on: tmux's own answers (its cursor
        // and attributes) coming late must still be read as answers, not
        // taken for a key, and the symbols shown until the key.
        {"tmux_answers_late", TERMINAL_80X24,
         {answer("\x1b[2;1R", 50), answer("\x1b[?1;2c", 50), key_after_drawing()},
         {"TMUX=/nonexistent/tgview-test,1,0"}},
        // The keys that share the answers' first byte.
        {"key_escape", TERMINAL_80X24_PIXELS, answered(kitty, "\x1b")},
        {"key_arrow", TERMINAL_80X24_PIXELS, answered(kitty, "\x1b[A")},
        {"key_f1", TERMINAL_80X24_PIXELS, answered(kitty, "\x1bOP")},
        {"key_alt_x", TERMINAL_80X24_PIXELS, answered(kitty, "\x1bx")},
    };
    const std::pair<const char*, const char*> values[] = {
        {"0", "0"},         {"1", "1"},           {"minus_1", "-1"},
        {"30000", "30000"}, {"100000", "100000"}, {"65535", "65535"},
        {"int_max", "2147483647"}, {"past_int", "99999999999"}, {"garbage", "1.5"}, {"empty", ""},
    };
    for (const auto& [name, value] : values) {
        out.push_back({std::string("cell_size_") + name, TERMINAL_80X24, size_answered('6', value)});
        out.push_back({std::string("text_area_") + name, TERMINAL_80X24, size_answered('4', value)});
    }
    return out;
}

void PrintTo(const ReplyScript& script, std::ostream* out)
{
    *out << script.name;
}

class TerminalReplies : public testing::TestWithParam<ReplyScript> {};

TEST_P(TerminalReplies, EndsRestoredWithNothingLeftForTheShell)
{
    const ReplyScript& script = GetParam();
    PlayedTerminal terminal(script.window);
    terminal.start(program_environment(script.environment));
    ASSERT_TRUE(terminal.pump(10000, QUESTIONS_END)) << "no questions asked";
    const std::size_t asked = terminal.output().find(QUESTIONS_END);
    for (const Step& step : script.steps) {
        if (!step.after.empty()) {
            ASSERT_TRUE(terminal.pump(10000, step.after, asked))
                << "never written: " << testing::PrintToString(step.after);
        }
        terminal.pump(step.pause_milliseconds);
        if (step.key) {
            ASSERT_TRUE(terminal.running()) << "the display ended before the key";
        }
        terminal.send(step.bytes);
    }
    const int status = terminal.wait_for_end(10000);
    ASSERT_NE(status, -1) << "still running 10 s after the key: killed";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status)));
    EXPECT_TRUE(pty_test::same_settings(terminal.settings(), terminal.before())) << "settings not restored";
    const std::string& output = terminal.output();
    EXPECT_TRUE(output.ends_with(pty_test::RESTORE))
        << "ends with: " << testing::PrintToString(output.substr(output.size() - std::min<std::size_t>(output.size(), 60)));
    EXPECT_EQ(terminal.left_for_the_shell(), "");
}

INSTANTIATE_TEST_SUITE_P(Scripts, TerminalReplies, testing::ValuesIn(scripts()),
                         [](const testing::TestParamInfo<ReplyScript>& info) { return info.param.name; });

}  // namespace
