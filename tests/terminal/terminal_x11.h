// Programs on a private X server for the terminal tests, over the X test
// session (tests/support/x_session.h): an X server on a display of the
// tests' own range, a terminal and the X tools run as child processes, and
// a window's pixels captured with xwd.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/gif_writer.h"
#include "tests/support/run_gif.h"
#include "tests/support/x_session.h"

namespace x11_test {

using namespace std::chrono_literals;
using gif_writer::Colour;
using Clock = std::chrono::steady_clock;

// The X displays these tests may take, the first free one: :60 to :79,
// or the range FIRST-LAST that TGVIEW_TEST_DISPLAYS names, as for the
// window tests.
struct DisplayRange {
    int first = 60;
    int last = 79;
};
inline DisplayRange display_range()
{
    DisplayRange range;
    if (const std::optional<x_session::DisplayRange> given = x_session::test_displays()) {
        range.first = given->first;
        range.last = given->last;
    }
    return range;
}
using x_session::pointers;

// The test's environment with `extra` set ("NAME=value") in place of any
// variables of the same names.
using x_session::environment_with;

// A program run in a session of its own, its output kept in a file; asked
// to end with its process group at the end (an X server ends cleaning up
// its lock), then made to, and killed by the system should the test die
// first.
using Child = x_session::Process;

// A private X server on the first free display of the range.
class Xvfb {
public:
    Xvfb() : server_("1024x768x24", x_session::DisplayRange{display_range().first, display_range().last}) {}
    const std::string& name() const { return server_.name(); }

private:
    x_session::XServer server_;
};

// Runs an X tool (xdotool, xwd) to its end; its standard output. A tool
// that hangs is killed and the test told.
inline std::string run_tool(const Xvfb& server, std::vector<std::string> argv)
{
    return x_session::run_tool(server.name(), std::move(argv));
}

// Captures.

using x_session::Capture;
using x_session::big_endian;
using x_session::channel;
// An XWD dump of a true-colour window.
using x_session::read_xwd;

inline Capture capture_window(const Xvfb& server, const std::string& window, const std::string& folder)
{
    return x_session::capture_window(server.name(), window, folder + "/capture.xwd");
}

using x_session::same;
using x_session::text;

// The first window of process `pid` shown on the server, as xdotool and
// xwd take it; "" while it shows none.
inline std::string visible_window_of(const Xvfb& server, pid_t pid)
{
    const ProcessResult found = run_program(
        {on_path("xdotool"), "search", "--onlyvisible", "--pid", std::to_string(pid)}, {"DISPLAY=" + server.name()});
    const std::string line = found.output.substr(0, found.output.find('\n'));
    return !line.empty() && line.find_first_not_of("0123456789") == std::string::npos ? line : "";
}

// A terminal run on a private X server of its own: its window, once it
// shows one, captured whole, and keys typed into it through XTEST.
class TerminalWindow {
public:
    // `environment` holds what the terminal needs beside its display.
    TerminalWindow(const std::vector<std::string>& command, std::vector<std::string> environment)
        : terminal_(command, environment_with(with_display(std::move(environment))))
    {
    }
    // Waits (20 s) for the terminal's window; false where the terminal
    // ended or showed none.
    bool wait_for_window()
    {
        for (auto until = Clock::now() + 20s; Clock::now() < until && terminal_.running();) {
            window_ = visible_window_of(server_, terminal_.pid());
            if (!window_.empty()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // How the terminal ended, or that it runs, and what it wrote.
    std::string describe() const { return terminal_.describe(); }

    Capture capture() const { return capture_window(server_, window_, folder_); }
    // The pointer over the window first, so that the key goes to it.
    void key(const std::string& name) const
    {
        run_tool(server_, {"xdotool", "mousemove", "--window", window_, "20", "20"});
        run_tool(server_, {"xdotool", "key", name});
    }

private:
    std::vector<std::string> with_display(std::vector<std::string> environment) const
    {
        environment.push_back("DISPLAY=" + server_.name());
        return environment;
    }

    Xvfb server_;         // the terminal's own, started first
    Child terminal_;      // the terminal, on that server
    std::string window_;  // its window's id, once found
    // Where its captures are written.
    std::string folder_ = std::filesystem::path(write_temp_file("capture.xwd", {})).parent_path().string();
};

}  // namespace x11_test
