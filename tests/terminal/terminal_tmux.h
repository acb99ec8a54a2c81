// A tmux pane for the end-to-end tests, as a person at a terminal uses it:
// a tmux server of its own, one pane with a plain shell, tgview started in
// it on a picture, and what the pane shows read back with its colours.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/gif_writer.h"
#include "tests/support/leftovers.h"
#include "tests/support/run_gif.h"

extern char** environ;

namespace tmux_pane {

using gif_writer::Colour;

inline const std::string PROMPT = "ready> ";

inline const std::string TMUX = on_path("tmux");

// The two halves of the fixture, as the file gives them and as a VGA DAC
// shows them: 6 bits kept, widened by bit replication.
inline constexpr Colour LEFT{201, 77, 13};
inline constexpr Colour RIGHT{30, 140, 250};
inline const std::string LEFT_SHOWN = "203;77;12";
inline const std::string RIGHT_SHOWN = "28;142;251";

// A 320x200 picture: the left half one flat colour, the right half
// another; its path in a fresh temporary folder.
std::string write_fixture();

std::string directory_of(const std::string& path);

// Whether `condition` comes true within a while (20 s), looked at often.
bool eventually(const std::function<bool()>& condition);

// Where the picture is in a parsed capture and how much of it is flat.
struct PictureSeen {
    int rows = 0;               // rows with coloured cells
    int first_column = -1;      // the same on every such row, else -2
    int last_column = -1;
    int left_cells = 0;         // cells flat in the left half's shown colour
    int right_cells = 0;
    bool raw_colour = false;    // a file colour seen unwidened
};

PictureSeen look_at(const std::string& capture);

// One cell of a capture with colours as seen: what it holds, its colour
// where it is one colour all over ("R;G;B" of a 24-bit one, "i" and the
// index of another; "" for a mixed one or the default), and whether it has
// any colour but the default.
struct CellSeen {
    std::string text;
    std::string flat_colour;
    bool coloured = false;
};
// The cells of a capture with colours, row by row.
std::vector<std::vector<CellSeen>> cells_seen(const std::string& capture);

// A tmux server of its own with one pane running a plain shell, without a
// window system to reach, in a terminal that says it has 24-bit colour.
class TmuxPane {
public:
    // With `held`, the shell is not the pane's first process: a holder
    // starts it and keeps the terminal open after it ends.
    TmuxPane(int columns, int rows, bool held = false) : socket_(socket_name())
    {
        std::string shell =
            "env -u DISPLAY -u WAYLAND_DISPLAY TERM=tmux-256color COLORTERM=truecolor "
            "HISTFILE=/dev/null PS1='" + PROMPT + "' bash --norc --noprofile";
        if (held) shell += "; exec sleep 600";
        start_server({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(columns), "-y",
              std::to_string(rows), "-s", "main", shell, ";", "set-option", "-g", "status", "off"});
        socket_path_ = format("#{socket_path}");
        if (!socket_path_.empty()) leftovers::remove_at_end(socket_path_);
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
        leftovers::watch();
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
        std::string name = std::string("tgview-term-") + std::to_string(getpid()) + "-" +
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
    std::string command_prefix;

    // `prefix` goes before tgview on its command line: variables for its
    // environment.
    Session(int columns, int rows, bool held = false, std::string prefix = "")
        : pane(columns, rows, held), command_prefix(std::move(prefix))
    {
        EXPECT_TRUE(eventually([&] { return pane.at_prompt(); })) << pane.screen();
        start();
    }

    // Only waits for the prompt: tgview runs once start() is called.
    struct Idle {};
    Session(int columns, int rows, Idle, std::string prefix = "")
        : pane(columns, rows), command_prefix(std::move(prefix))
    {
        EXPECT_TRUE(eventually([&] { return pane.at_prompt(); })) << pane.screen();
    }

    // Runs tgview (again) on a cleared screen with the text before it.
    void start() const
    {
        pane.type_line("clear; echo; printf 'earlier text\\n'; stty -g >" + directory + "/before; " +
                       command_prefix + TGVIEW_BINARY + " " + fixture);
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

}  // namespace tmux_pane
