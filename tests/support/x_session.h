// What the tests that run programs on a private X server share: child
// processes in sessions of their own, reaped with deadlines (one that hangs
// is killed and its test told); the environment they run with; Xvfb started
// with -displayfd on a free display; the X tools (xdotool, xwd) run to their
// end; and a window's pixels captured with xwd.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "tests/support/gif_writer.h"

namespace x_session {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using gif_writer::Colour;

// How long a tool may take, and a child asked to end before it is made to.
constexpr auto TOOL_WAIT = 10s;
constexpr auto ENDING_WAIT = 3s;

std::vector<char*> pointers(std::vector<std::string>& strings);
// The test's environment without the variables named in `without`, and
// with `extra` ("NAME=value") in place of any variables of the same names.
std::vector<std::string> environment_with(const std::vector<std::string>& extra,
                                          const std::vector<std::string>& without = {});
// A new empty file in the system's temporary folder; returns its path.
std::string temporary_file(const std::string& stem);

// A program run in a session of its own (so without a controlling
// terminal), its standard output and error kept in a file, and standard
// input from /dev/null; the descriptor `keep_fd` stays open for it. At the
// end it is asked to end (SIGTERM to its process group), then made to, and
// reaped; the system kills it should the test process die first.
class Process {
public:
    Process(std::vector<std::string> argv, std::vector<std::string> env, int keep_fd = -1);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Whether it ended within `limit`.
    bool wait(std::chrono::milliseconds limit);
    // Whether it ended within `limit` with status 0.
    bool finished_ok(std::chrono::milliseconds limit);
    // Waits at most `limit` for its end; if it is still running then, it
    // is killed with its process group and reaped. Whether it had ended.
    bool end_within(std::chrono::milliseconds limit);
    bool exited_with(int code) const;
    bool killed_by(int signal_number) const;
    // How it ended (or that it has not) and what it wrote.
    std::string describe() const;
    std::string output() const;

private:
    void kill_group();

    std::string name_;         // the program, for what is reported
    std::string output_path_;  // its standard output and error
    pid_t pid_ = -1;
    int status_ = 0;           // as waitpid gave it, once exited_
    bool exited_ = false;
};

// The display numbers a test may take, FIRST-LAST from TGVIEW_TEST_DISPLAYS
// (such as "40-59") where that is set.
struct DisplayRange {
    int first = 0;
    int last = -1;
};
std::optional<DisplayRange> test_displays();

// The display number a server (or the proxy display) writes to its
// -displayfd when it is listening, read whole (a server writing to a
// closed pipe dies); nothing where it ends or has said nothing in 10 s.
std::optional<std::string> read_display_number(int fd);

// A private Xvfb server with one screen of `screen` (WIDTHxHEIGHTxDEPTH),
// started with -noreset on the first free display of `numbers`, or on one
// it chooses as free where none are given; ready (listening) once made.
// Throws where no server starts within 10 s. `options` are Xvfb's own
// besides (such as "-extension", "RENDER").
class XServer {
public:
    XServer(const std::string& screen, std::optional<DisplayRange> numbers, std::vector<std::string> options = {});
    ~XServer() { stop(); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // The display's name, ":N".
    const std::string& name() const { return name_; }
    Process& process() { return *server_; }
    // Ends the server with SIGTERM (so that it removes its lock) unless it
    // has ended already; killed if it has not ended in 5 s.
    void stop();

private:
    bool start(const std::string& number, const std::string& screen);

    std::vector<std::string> options_;
    std::optional<Process> server_;
    std::string name_;
};

// Runs an X tool on `display` to its end; its output. Throws where it
// fails, and where it has not ended within `limit` (it is killed).
std::string run_tool(const std::string& display, std::vector<std::string> argv,
                     std::chrono::milliseconds limit = TOOL_WAIT);

// A capture of a window, as 8-bit red, green and blue.
struct Capture {
    int width = 0;
    int height = 0;
    std::vector<Colour> pixels;
    const Colour& at(int x, int y) const
    {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
};

std::uint32_t big_endian(const std::string& data, std::size_t at);
// A pixel's component under `mask`, scaled to 8 bits.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask);
// Reads an XWD dump of a true-colour window (the pixels as the server
// holds them).
Capture read_xwd(const std::string& data);
// The window (its id as xwd takes it) on `display`, dumped by xwd to `file`.
Capture capture_window(const std::string& display, const std::string& window, const std::string& file);

bool same(const Colour& a, const Colour& b);
std::string text(const Colour& c);

}  // namespace x_session
