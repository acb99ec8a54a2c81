// The built program in a tmux pane, as a person at a terminal uses it: a
// shell with some text on the screen, tgview on a picture, one key. Each
// test runs its own tmux server, so that they can run side by side.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include "tests/support/gif_writer.h"
#include "tests/support/run_gif.h"

namespace {

using gif_writer::Colour;

const std::string PROMPT = "ready> ";
const std::string TMUX = "/usr/bin/tmux";

// The two halves of the fixture, as the file gives them and as a VGA DAC
// shows them: 6 bits kept, widened by bit replication.
constexpr Colour LEFT{201, 77, 13};
constexpr Colour RIGHT{30, 140, 250};
const std::string LEFT_SHOWN = "203;77;12";
const std::string RIGHT_SHOWN = "28;142;251";

// A 320x200 picture: the left half one flat colour, the right half another.
std::string write_fixture()
{
    gif_writer::Image image;
    image.width = 320;
    image.height = 200;
    image.root_size = 2;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) image.pixels.push_back(x < 160 ? 0 : 1);
    const gif_writer::Bytes file =
        gif_writer::GifBuilder(320, 200).global_map({LEFT, RIGHT}).image(image).trailer().bytes();
    return write_temp_file("halves.gif", file);
}

std::string directory_of(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

bool eventually(const std::function<bool()>& condition)
{
    for (int tries = 0; tries < 400; ++tries) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// One cell of a pane as capture-pane -e shows it.
struct Cell {
    std::string text;
    std::string foreground;  // "R;G;B" of a 24-bit colour, "i" + index of another, "" default
    std::string background;
    bool inverse = false;

    // The colour of a cell that is one colour all over; "" for a mixed one.
    std::string flat_colour() const
    {
        if (text == " ") return inverse ? foreground : background;
        if (text == "\u2588") return inverse ? background : foreground;
        return "";
    }
};

// One SGR colour from its parameters at `at` (after the 38 or 48).
std::string sgr_colour(const std::vector<std::string>& parameters, std::size_t& at)
{
    if (at + 1 < parameters.size() && parameters[at + 1] == "5") {
        at += 2;
        return "i" + parameters[at];
    }
    if (at + 4 < parameters.size() && parameters[at + 1] == "2") {
        const std::string colour = parameters[at + 2] + ";" + parameters[at + 3] + ";" + parameters[at + 4];
        at += 4;
        return colour;
    }
    return "";
}

void apply_sgr(const std::string& text, Cell& pen)
{
    std::vector<std::string> parameters;
    std::stringstream in(text);
    for (std::string p; std::getline(in, p, ';');) parameters.push_back(p.empty() ? "0" : p);
    if (parameters.empty()) parameters.push_back("0");
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const std::string& p = parameters[i];
        if (p == "0") pen = Cell{};
        else if (p == "7") pen.inverse = true;
        else if (p == "27") pen.inverse = false;
        else if (p == "39") pen.foreground.clear();
        else if (p == "49") pen.background.clear();
        else if (p == "38") pen.foreground = sgr_colour(parameters, i);
        else if (p == "48") pen.background = sgr_colour(parameters, i);
    }
}

std::size_t utf8_length(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
}

// The cells of a capture with escapes, row by row.
std::vector<std::vector<Cell>> parse_cells(const std::string& capture)
{
    std::vector<std::vector<Cell>> rows(1);
    Cell pen;
    for (std::size_t i = 0; i < capture.size();) {
        if (capture[i] == '\n') {
            rows.emplace_back();
            ++i;
        } else if (capture[i] == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
            const std::size_t end = capture.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
            if (end == std::string::npos) break;
            if (capture[end] == 'm') apply_sgr(capture.substr(i + 2, end - i - 2), pen);
            i = end + 1;
        } else {
            Cell cell = pen;
            const std::size_t length = utf8_length(static_cast<unsigned char>(capture[i]));
            cell.text = capture.substr(i, length);
            rows.back().push_back(cell);
            i += length;
        }
    }
    return rows;
}

// Where the picture is in a parsed capture and how much of it is flat.
struct PictureSeen {
    int rows = 0;               // rows with coloured cells
    int first_column = -1;      // the same on every such row, else -2
    int last_column = -1;
    int left_cells = 0;         // cells flat in the left half's shown colour
    int right_cells = 0;
    bool raw_colour = false;    // a file colour seen unwidened
};

bool coloured(const Cell& cell)
{
    return !cell.background.empty() || (cell.inverse && !cell.foreground.empty()) ||
           (cell.text != " " && !cell.foreground.empty());
}

PictureSeen look_at(const std::string& capture)
{
    PictureSeen seen;
    seen.raw_colour = capture.find("201;77;13") != std::string::npos ||
                      capture.find("30;140;250") != std::string::npos;
    for (const std::vector<Cell>& row : parse_cells(capture)) {
        int first = -1;
        int last = -1;
        for (int column = 0; column < static_cast<int>(row.size()); ++column) {
            const Cell& cell = row[static_cast<std::size_t>(column)];
            if (!coloured(cell)) continue;
            if (first < 0) first = column;
            last = column;
            seen.left_cells += cell.flat_colour() == LEFT_SHOWN;
            seen.right_cells += cell.flat_colour() == RIGHT_SHOWN;
        }
        if (first < 0) continue;
        ++seen.rows;
        if (seen.rows == 1) {
            seen.first_column = first;
            seen.last_column = last;
        } else if (first != seen.first_column || last != seen.last_column) {
            seen.first_column = seen.last_column = -2;
        }
    }
    return seen;
}

// A tmux server of its own with one pane running a plain shell, without a
// window system to reach, in a terminal that says it has 24-bit colour.
class TmuxPane {
public:
    TmuxPane(int columns, int rows) : socket_(socket_name())
    {
        const std::string shell =
            "env -u DISPLAY -u WAYLAND_DISPLAY TERM=tmux-256color COLORTERM=truecolor "
            "HISTFILE=/dev/null PS1='" + PROMPT + "' bash --norc --noprofile";
        start_server({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(columns), "-y",
              std::to_string(rows), "-s", "main", shell, ";", "set-option", "-g", "status", "off"});
        socket_path_ = format("#{socket_path}");
    }
    // The server ends and its socket goes with it.
    ~TmuxPane()
    {
        tmux({"kill-server"});
        if (!socket_path_.empty()) unlink(socket_path_.c_str());
    }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    std::string tmux(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), {TMUX, "-L", socket_});
        return run_program(arguments).output;
    }
    std::string format(const std::string& text) const
    {
        std::string out = tmux({"display-message", "-p", "-t", "main", text});
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    std::string screen() const { return tmux({"capture-pane", "-p", "-t", "main"}); }
    // With the spaces at the ends of lines, which carry colour here.
    std::string screen_with_colours() const
    {
        return tmux({"capture-pane", "-p", "-e", "-N", "-t", "main"});
    }
    void type_line(const std::string& line) const
    {
        tmux({"send-keys", "-t", "main", "-l", line});
        tmux({"send-keys", "-t", "main", "Enter"});
    }
    void press(const std::string& key) const { tmux({"send-keys", "-t", "main", key}); }

    // The line the cursor is on, trailing blanks dropped.
    std::string cursor_line() const
    {
        const int row = std::stoi(format("#{cursor_y}"));
        std::stringstream lines(screen());
        std::string line;
        for (int i = 0; i <= row; ++i) std::getline(lines, line);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    }
    bool at_prompt() const { return cursor_line() + " " == PROMPT && format("#{cursor_x}") == "7"; }
    // Waits for the picture to stand whole on the alternate screen in the
    // given rows and columns; returns it as last seen.
    PictureSeen wait_for_picture(int rows, int first_column, int last_column) const
    {
        PictureSeen seen;
        eventually([&] {
            seen = look_at(screen_with_colours());
            return format("#{alternate_on}") == "1" && seen.rows == rows &&
                   seen.first_column == first_column && seen.last_column == last_column &&
                   seen.left_cells > 0 && seen.right_cells > 0;
        });
        return seen;
    }

private:
    // The server stays behind holding what it inherited, so it gets no pipe
    // to hold: its output goes nowhere and only the client is waited for.
    void start_server(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), {TMUX, "-L", socket_});
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int handle : {0, 1, 2})
            posix_spawn_file_actions_addopen(&actions, handle, "/dev/null", O_RDWR, 0);
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        if (posix_spawn(&pid, TMUX.c_str(), &actions, nullptr, argv.data(), environ) == 0)
            waitpid(pid, nullptr, 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // Unique to this process and test.
    static std::string socket_name()
    {
        std::string name = std::string("tgview-test-") + std::to_string(getpid()) + "-" +
                           testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '-';
        return name;
    }

    std::string socket_;
    std::string socket_path_;
};

// Starts tgview on the fixture with some text on the screen before it.
struct Session {
    std::string fixture = write_fixture();
    std::string directory = directory_of(fixture);
    TmuxPane pane;

    Session(int columns, int rows) : pane(columns, rows)
    {
        EXPECT_TRUE(eventually([&] { return pane.at_prompt(); })) << pane.screen();
        pane.type_line("printf 'earlier text\\n'; stty -g >" + directory + "/before; " +
                       TGVIEW_BINARY + " " + fixture);
    }

    ~Session() { std::filesystem::remove_all(directory); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The exit status and whether the terminal settings are those of before.
    void expect_ended_cleanly(int status) const
    {
        ASSERT_TRUE(eventually([&] { return pane.format("#{alternate_on}") == "0"; }));
        ASSERT_TRUE(eventually([&] { return pane.at_prompt(); })) << pane.screen();
        EXPECT_EQ(pane.format("#{cursor_flag}"), "1") << "cursor shown";
        const std::string screen = pane.screen();
        EXPECT_NE(screen.find("\nearlier text\n"), std::string::npos) << screen;
        EXPECT_NE(screen.find("Tarnwick GIF Viewer"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("\u2580"), std::string::npos) << "no picture left on the main screen";
        // The verdict is printed as "stty-same" or "stty-changed", words the
        // typed line itself does not hold.
        pane.type_line("echo status=$?; stty -g >" + directory + "/after; echo stty-$(cmp -s " +
                       directory + "/before " + directory + "/after && echo same || echo changed)");
        ASSERT_TRUE(eventually([&] {
            const std::string now = pane.screen();
            return now.find("stty-same") != std::string::npos ||
                   now.find("stty-changed") != std::string::npos;
        }));
        const std::string after = pane.screen();
        EXPECT_NE(after.find("\nstatus=" + std::to_string(status) + "\n"), std::string::npos) << after;
        EXPECT_NE(after.find("\nstty-same\n"), std::string::npos) << after;
    }
};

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

}  // namespace
