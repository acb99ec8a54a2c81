// The X test session: processes, the environment, Xvfb, the tools and the
// captures.
#include "tests/support/x_session.h"

#include "tests/support/leftovers.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs programs as child processes and builds on that to start a virtual X server, run X tools
// against it and turn a window dump into pixels. Each child gets an environment made from the
// test's own and a temporary file that collects its output, which is where error messages get
// their text. A child's end is noticed only when it is polled or waited for, and the status kept
// then answers later questions about how it ended. The server reports its display number through a
// pipe, and that number forms the name the tools are given as DISPLAY.
extern char** environ;

namespace x_session {

// The pointers lead into the strings themselves, so `strings` must outlive the result and stay
// unchanged while it is used. The closing null is what the exec functions take as the end of the
// list.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra,
                                          const std::vector<std::string>& without)
{
    leftovers::watch();
    auto named = [](const std::string& entry, const std::string& name) {
        // The '=' has to follow the name directly: "DISPLAY" matches "DISPLAY=:1" but not
        // "DISPLAYS=1".
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    };
    auto replaced = [&](const std::string& entry) {
        for (const std::string& name : without)
            if (named(entry, name)) return true;
        for (const std::string& e : extra)
            if (named(entry, e.substr(0, e.find('=')))) return true;
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!replaced(*e)) env.emplace_back(*e);
    // Entries of the same names were left out above, so the new values do not compete with
    // inherited ones.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::string temporary_file(const std::string& stem)
{
    std::string name = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    // mkstemp writes the chosen letters over the X's in `name`, which from here on is the real
    // path.
    const int fd = mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("mkstemp");
    close(fd);
    leftovers::remove_at_end(name);
    return name;
}

// ---- Processes ---------------------------------------------------------------

Process::Process(std::vector<std::string> argv, std::vector<std::string> env, int keep_fd)
    : name_(argv.at(0)), output_path_(temporary_file("tgview-test-output"))
{
    const int out = open(output_path_.c_str(), O_WRONLY | O_TRUNC);
    if (out < 0) throw std::runtime_error("cannot open " + output_path_);
    // Marked, so that it and whatever it starts end with the test.
    std::erase_if(env, [](const std::string& entry) { return entry.substr(0, entry.find('=')) == leftovers::MARK_NAME; });
    env.push_back(leftovers::mark());
    // Both lists are built before the fork, since allocating memory in the child could deadlock if
    // another thread held the allocator's lock at that moment.
    std::vector<char*> args = pointers(argv);
    std::vector<char*> envp = pointers(env);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Ends with the test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the test died before prctl took effect, no death signal would come. A changed parent
        // shows this, which is why the parent's id was taken before the fork.
        if (getppid() != parent) _exit(127);
        // The child becomes leader of a new session and process group whose id is its pid, which
        // is what lets kill(-pid_) reach its descendants in that group.
        setsid();
        dup2(out, 1);
        dup2(out, 2);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        // Descriptors inherited from the test are closed, `out` and `null` among them now that
        // they are duplicated. A pipe end left open here could keep its reader from seeing end of
        // file.
        for (int fd = 3; fd < 256; ++fd)
            if (fd != keep_fd) close(fd);
        execvpe(args[0], args.data(), envp.data());
        // Reached only when the exec failed. _exit avoids running the test's exit handlers and
        // flushing its buffered output a second time from the child.
        _exit(127);
    }
    close(out);
    if (pid_ < 0) throw std::runtime_error("fork");
}

Process::~Process()
{
    if (running()) {
        // The group does not exist until the child has called setsid, so a failed group signal
        // falls back to the process alone.
        if (kill(-pid_, SIGTERM) != 0) kill(pid_, SIGTERM);
        end_within(ENDING_WAIT);
    }
    unlink(output_path_.c_str());
}

bool Process::running()
{
    // waitpid can collect a child only once, so `exited_` prevents a second call and `status_`
    // keeps the result.
    if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return !exited_;
}

bool Process::wait(std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (running()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool Process::finished_ok(std::chrono::milliseconds limit)
{
    return wait(limit) && exited_with(0);
}

bool Process::end_within(std::chrono::milliseconds limit)
{
    // False means the process had to be killed, but it has been reaped by then too, so describe()
    // can be used after either result.
    if (wait(limit)) return true;
    kill_group();
    return false;
}

void Process::kill_group()
{
    if (kill(-pid_, SIGKILL) != 0) kill(pid_, SIGKILL);
    // This wait has no deadline, as SIGKILL cannot be caught or ignored.
    if (waitpid(pid_, &status_, 0) == pid_) exited_ = true;
}

bool Process::exited_with(int code) const
{
    // Looks only at what running(), wait() or kill_group() has recorded. Until one of them has
    // seen the end, the answer is false.
    return exited_ && WIFEXITED(status_) && WEXITSTATUS(status_) == code;
}

bool Process::killed_by(int signal_number) const
{
    return exited_ && WIFSIGNALED(status_) && WTERMSIG(status_) == signal_number;
}

std::string Process::describe() const
{
    std::ostringstream text;
    if (!exited_)
        text << "still running";
    else if (WIFEXITED(status_))
        text << "exit status " << WEXITSTATUS(status_);
    else if (WIFSIGNALED(status_))
        text << "killed by signal " << WTERMSIG(status_);
    return text.str() + "; output:\n" + output();
}

std::string Process::output() const
{
    std::ifstream in(output_path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- The X server ------------------------------------------------------------

std::optional<DisplayRange> test_displays()
{
    const char* given = std::getenv("TGVIEW_TEST_DISPLAYS");
    if (given == nullptr) return std::nullopt;
    DisplayRange range;
    // Text that does not parse as two numbers leaves `last` at -1, as "40" alone does. That range
    // is empty, so XServer tries no display and throws.
    std::sscanf(given, "%d-%d", &range.first, &range.last);
    return range;
}

XServer::XServer(const std::string& screen, std::optional<DisplayRange> numbers)
{
    bool started = false;
    if (numbers)
        for (int number = numbers->first; number <= numbers->last && !started; ++number)
            started = start(std::to_string(number), screen);
    else
        started = start("", screen);
    if (started) return;
    std::string where = numbers ? " on :" + std::to_string(numbers->first) + " to :" + std::to_string(numbers->last) : "";
    throw std::runtime_error("Xvfb did not start" + where + " (is the xvfb package installed?): " +
                             (server_ ? server_->describe() : "no display to try"));
}

namespace {

// The display number the server writes when it is listening, read whole
// (a server writing to a closed pipe dies); nothing where it ends or has
// said nothing in 10 s.
std::optional<std::string> read_display_number(int fd)
{
    std::string number;
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end) {
        pollfd ready{fd, POLLIN, 0};
        // Waiting in slices of 100 ms brings control back to the deadline check even when nothing
        // is written.
        if (poll(&ready, 1, 100) <= 0) continue;
        char c;
        if (read(fd, &c, 1) != 1) break;
        if (c == '\n') return number;
        number += c;
    }
    return std::nullopt;
}

}  // namespace

bool XServer::start(const std::string& number, const std::string& screen)
{
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv{"Xvfb"};
    if (!number.empty()) argv.push_back(":" + number);
    argv.insert(argv.end(), {"-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
    server_.reset();
    server_.emplace(argv, environment_with({}), fds[1]);
    // The test's copy of the write end must go, or a server that exits early would not show as end
    // of file and the read would last its full 10 s.
    close(fds[1]);
    const std::optional<std::string> chosen = read_display_number(fds[0]);
    close(fds[0]);
    if (chosen) name_ = ":" + *chosen;
    return chosen.has_value();
}

void XServer::stop()
{
    if (!server_ || !server_->running()) return;
    kill(server_->pid(), SIGTERM);
    server_->end_within(5s);
}

// ---- Tools and captures --------------------------------------------------------

std::string run_tool(const std::string& display, std::vector<std::string> argv, std::chrono::milliseconds limit)
{
    // DISPLAY replaces any inherited value, and WAYLAND_DISPLAY is removed so that a tool cannot
    // pick a Wayland session over this display.
    Process tool(argv, environment_with({"DISPLAY=" + display}, {"WAYLAND_DISPLAY"}));
    if (!tool.end_within(limit))
        throw std::runtime_error(argv[0] + " did not end within " + std::to_string(limit.count()) +
                                 " ms and was killed; " + tool.describe());
    if (!tool.exited_with(0)) throw std::runtime_error(argv[0] + " failed: " + tool.describe());
    // Standard output and error share one file, so warnings from a tool that succeeded are part of
    // the result.
    return tool.output();
}

std::uint32_t big_endian(const std::string& data, std::size_t at)
{
    std::uint32_t value = 0;
    // The bytes 00 00 01 02 give 258. at() throws out_of_range when fewer than four bytes remain.
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(data.at(at + i));
    return value;
}

std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask)
{
    // Counting the trailing zeros of 0 is undefined, and the division below would be by zero.
    if (mask == 0) return 0;
    const int shift = __builtin_ctz(mask);
    // For the mask 0xF800 the shift is 11 and the largest value 31, so a component of 16 becomes
    // 16 * 255 / 31 = 131 and 31 becomes 255.
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

Capture read_xwd(const std::string& data)
{
    // The header's 32-bit fields used here, by their place.
    enum XwdField {
        XWD_HEADER_SIZE = 0,
        XWD_VERSION = 1,
        XWD_FORMAT = 2,
        XWD_WIDTH = 4,
        XWD_HEIGHT = 5,
        XWD_BYTE_ORDER = 7,
        XWD_BITS_PER_PIXEL = 11,
        XWD_BYTES_PER_LINE = 12,
        XWD_RED_MASK = 14,
        XWD_GREEN_MASK = 15,
        XWD_BLUE_MASK = 16,
        XWD_COLOUR_COUNT = 19,
    };
    // Fields are numbered in 32-bit units, so XWD_WIDTH, 4, is read at byte 16. The header is read
    // most significant byte first, whatever order the pixels use.
    auto field = [&](XwdField index) { return big_endian(data, static_cast<std::size_t>(index) * 4); };
    if (field(XWD_VERSION) != 7 || field(XWD_FORMAT) != 2 /* ZPixmap */ || field(XWD_BITS_PER_PIXEL) % 8 != 0)
        throw std::runtime_error("not a true-colour XWD dump");
    Capture capture;
    capture.width = static_cast<int>(field(XWD_WIDTH));
    capture.height = static_cast<int>(field(XWD_HEIGHT));
    const std::size_t bytes_per_pixel = field(XWD_BITS_PER_PIXEL) / 8;
    const std::size_t line = field(XWD_BYTES_PER_LINE);
    // The header size includes the window name after the fixed fields, and the colour entries of
    // 12 bytes follow. A header of 107 bytes with 256 colours puts the first pixel at 107 + 3072 =
    // 3179.
    const std::size_t start = field(XWD_HEADER_SIZE) + field(XWD_COLOUR_COUNT) * 12;
    const bool least_first = field(XWD_BYTE_ORDER) == 0;
    // The loop below indexes `data` without checks, so a dump cut short has to be refused here.
    if (data.size() < start + line * static_cast<std::size_t>(capture.height))
        throw std::runtime_error("short XWD dump");
    capture.pixels.reserve(static_cast<std::size_t>(capture.width) * static_cast<std::size_t>(capture.height));
    for (int y = 0; y < capture.height; ++y)
        for (int x = 0; x < capture.width; ++x) {
            // Rows advance by the dump's own line length, which may include padding: five 16-bit
            // pixels fill 10 bytes of a 12-byte line.
            const std::size_t at = start + line * static_cast<std::size_t>(y) + bytes_per_pixel * static_cast<std::size_t>(x);
            std::uint32_t pixel = 0;
            for (std::size_t i = 0; i < bytes_per_pixel; ++i) {
                // Bytes are taken from the most significant down. With the least significant
                // first, 10 20 30 00 is read from its end and gives 0x00302010.
                const std::size_t byte = least_first ? bytes_per_pixel - 1 - i : i;
                pixel = pixel << 8 | static_cast<std::uint8_t>(data[at + byte]);
            }
            capture.pixels.push_back({channel(pixel, field(XWD_RED_MASK)), channel(pixel, field(XWD_GREEN_MASK)),
                                      channel(pixel, field(XWD_BLUE_MASK))});
        }
    return capture;
}

Capture capture_window(const std::string& display, const std::string& window, const std::string& file)
{
    // run_tool returns only after xwd has ended with status 0, so the file is not read while still
    // being written.
    run_tool(display, {"xwd", "-silent", "-id", window, "-out", file});
    std::ifstream in(file, std::ios::binary);
    return read_xwd(std::string(std::istreambuf_iterator<char>(in), {}));
}

bool same(const Colour& a, const Colour& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

std::string text(const Colour& c)
{
    return "(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + ")";
}

}  // namespace x_session
