// Programs on a private X server for the terminal tests: finding them on
// PATH, running them (an X server on a display of the tests' own range, a
// terminal, the X tools) and capturing a window's pixels with xwd.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/gif_writer.h"
#include "tests/support/run_gif.h"

extern char** environ;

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
    if (const char* given = std::getenv("TGVIEW_TEST_DISPLAYS"))
        std::sscanf(given, "%d-%d", &range.first, &range.last);
    return range;
}
inline std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The test's environment with `extra` set ("NAME=value") in place of any
// variables of the same names.
inline std::vector<std::string> environment_with(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
            return entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        });
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// A program run in a session of its own, its output to /dev/null unless
// kept; killed with its process group at the end, and by the system should
// the test die first.
class Child {
public:
    Child(std::vector<std::string> argv, std::vector<std::string> env, int keep_fd = -1)
    {
        std::vector<char*> args = pointers(argv);
        std::vector<char*> envp = pointers(env);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            setsid();
            const int null = open("/dev/null", O_RDWR);
            for (int fd : {0, 1, 2}) dup2(null, fd);
            for (int fd = 3; fd < 256; ++fd)
                if (fd != keep_fd) close(fd);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
    }
    // Asked to end, then made to; an X server ends cleaning up its lock.
    ~Child()
    {
        if (!running()) return;
        kill(-pid_, SIGTERM);
        for (int i = 0; i < 300 && running(); ++i) std::this_thread::sleep_for(10ms);
        if (!running()) return;
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool running()
    {
        if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
        return !exited_;
    }
    bool finished_ok(std::chrono::milliseconds limit)
    {
        const auto end = Clock::now() + limit;
        while (running() && Clock::now() < end) std::this_thread::sleep_for(10ms);
        return exited_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
};

// A private X server on the first free display of the range.
class Xvfb {
public:
    Xvfb()
    {
        const DisplayRange range = display_range();
        for (int number = range.first; number <= range.last && name_.empty(); ++number) {
            int fds[2];
            if (pipe(fds) != 0) throw std::runtime_error("pipe");
            server_.emplace(std::vector<std::string>{on_path("Xvfb"), ":" + std::to_string(number), "-displayfd",
                                                     std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                                                     "-nolisten", "tcp", "-noreset"},
                            environment_with({}), fds[1]);
            close(fds[1]);
            if (ready(fds[0])) name_ = ":" + std::to_string(number);
            close(fds[0]);
        }
        if (name_.empty())
            throw std::runtime_error("no X display free in :" + std::to_string(range.first) + " to :" +
                                     std::to_string(range.last));
    }
    const std::string& name() const { return name_; }

private:
    // Whether the server wrote its display number and the line's end (it
    // is listening); read whole, as a server writing to a closed pipe dies.
    bool ready(int fd)
    {
        for (char c = 0; c != '\n';) {
            pollfd entry{fd, POLLIN, 0};
            if (poll(&entry, 1, 10000) <= 0 || read(fd, &c, 1) != 1) return false;
        }
        return true;
    }

    std::optional<Child> server_;
    std::string name_;
};

// Runs an X tool (xdotool, xwd) to its end; its standard output.
inline std::string run_tool(const Xvfb& server, std::vector<std::string> argv)
{
    argv[0] = on_path(argv[0]);
    const ProcessResult result = run_program(argv, {"DISPLAY=" + server.name()});
    if (result.exit_status != 0) throw std::runtime_error(argv[0] + " failed: " + result.output);
    return result.output;
}

// Captures.

struct Capture {
    int width = 0;
    int height = 0;
    std::vector<Colour> pixels;
    const Colour& at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

inline std::uint32_t big_endian(const std::string& data, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(data.at(at + i));
    return value;
}

inline std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask)
{
    const int shift = __builtin_ctz(mask);
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

// An XWD dump of a 24-bit true-colour window.
inline Capture read_xwd(const std::string& data)
{
    auto field = [&](std::size_t index) { return big_endian(data, index * 4); };
    if (field(1) != 7 || field(2) != 2 || field(11) != 32) throw std::runtime_error("not a 32-bit ZPixmap XWD dump");
    Capture capture;
    capture.width = static_cast<int>(field(4));
    capture.height = static_cast<int>(field(5));
    const std::size_t line = field(12);
    const std::size_t start = field(0) + field(19) * 12;
    const bool least_first = field(7) == 0;
    if (data.size() < start + line * static_cast<std::size_t>(capture.height)) throw std::runtime_error("short XWD");
    for (int y = 0; y < capture.height; ++y)
        for (int x = 0; x < capture.width; ++x) {
            const std::size_t at = start + line * static_cast<std::size_t>(y) + 4 * static_cast<std::size_t>(x);
            std::uint32_t pixel = 0;
            for (std::size_t i = 0; i < 4; ++i)
                pixel = pixel << 8 | static_cast<std::uint8_t>(data[at + (least_first ? 3 - i : i)]);
            capture.pixels.push_back({channel(pixel, field(14)), channel(pixel, field(15)), channel(pixel, field(16))});
        }
    return capture;
}

inline Capture capture_window(const Xvfb& server, const std::string& window, const std::string& folder)
{
    const std::string file = folder + "/capture.xwd";
    run_tool(server, {"xwd", "-silent", "-id", window, "-out", file});
    std::ifstream in(file, std::ios::binary);
    return read_xwd(std::string(std::istreambuf_iterator<char>(in), {}));
}

inline bool same(const Colour& a, const Colour& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

inline std::string text(const Colour& c)
{
    return "(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + ")";
}

}  // namespace x11_test
