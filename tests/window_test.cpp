// The built program in a real window: each test starts its own Xvfb, runs
// tgview on a fixture, finds its window, captures it with xwd and drives it
// with xdotool (XTEST, as a person's keyboard would) or as a window manager
// would (closing, resizing).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/gif_writer.h"
#include "tests/support/run_gif.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using gif_writer::Bytes;
using gif_writer::Colour;
using Clock = std::chrono::steady_clock;

constexpr int FRAME_W = 320;
constexpr int FRAME_H = 200;
// How long the program may take to show its window (a sanitizer build is
// slow to start) and to end after a key.
constexpr auto WINDOW_WAIT = 20s;
constexpr auto EXIT_WAIT = 5s;
// What follows the picture's base name in the window's title.
constexpr const char* TITLE_SUFFIX = " - Tarnwick GIF Viewer (any key closes)";

// The environment without any display, with `extra` in place of any
// variables of the same names.
std::vector<std::string> environment_with(const std::vector<std::string>& extra)
{
    auto replaced = [&](const std::string& entry) {
        if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
            entry.starts_with("SDL_VIDEODRIVER="))
            return true;
        for (const std::string& e : extra)
            if (entry.compare(0, e.find('=') + 1, e, 0, e.find('=') + 1) == 0) return true;
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!replaced(*e)) env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// What the viewer runs with besides: in a sanitizer build, the libraries
// kept loaded and the leak suppressions for them.
std::vector<std::string> viewer_extras()
{
#ifdef TGVIEW_KEEP_LIBRARIES
    return {"LD_PRELOAD=" TGVIEW_KEEP_LIBRARIES, "LSAN_OPTIONS=suppressions=" TGVIEW_LSAN_SUPPRESSIONS};
#else
    return {};
#endif
}

// A new empty file in the system's temporary folder; returns its path.
std::string temporary_file(const std::string& stem)
{
    std::string name = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    const int fd = mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("mkstemp");
    close(fd);
    return name;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A child process in its own session (so without a controlling terminal),
// its output in a file; killed and reaped if still running at the end, and
// killed by the system should the test process die first.
class Child {
public:
    Child(std::vector<std::string> argv, std::vector<std::string> env, int keep_fd = -1)
    {
        output_path_ = temporary_file("tgview-window-output");
        const int out = open(output_path_.c_str(), O_WRONLY | O_TRUNC);
        if (out < 0) throw std::runtime_error("cannot open " + output_path_);
        std::vector<char*> args = pointers(argv);
        std::vector<char*> envp = pointers(env);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Ends with the test, however the test ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            setsid();
            dup2(out, 1);
            dup2(out, 2);
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            for (int fd = 3; fd < 256; ++fd)
                if (fd != keep_fd) close(fd);
            execvpe(args[0], args.data(), envp.data());
            _exit(127);
        }
        close(out);
        if (pid_ < 0) throw std::runtime_error("fork");
    }
    ~Child()
    {
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
        unlink(output_path_.c_str());
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool running()
    {
        if (exited_) return false;
        if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
        return !exited_;
    }
    // Whether it ended within `limit`.
    bool wait(std::chrono::milliseconds limit)
    {
        const auto end = Clock::now() + limit;
        while (running()) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    bool exited_with(int code) const { return exited_ && WIFEXITED(status_) && WEXITSTATUS(status_) == code; }
    bool killed_by(int signal_number) const
    {
        return exited_ && WIFSIGNALED(status_) && WTERMSIG(status_) == signal_number;
    }
    std::string describe() const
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
    std::string output() const
    {
        std::ifstream in(output_path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
    std::string output_path_;
};

// A private X server on a display number it chose itself as free, so that
// tests can run side by side.
class Xvfb {
public:
    Xvfb(int width, int height)
    {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                                 "-nolisten", "tcp", "-noreset"},
                        environment_with({}), fds[1]);
        close(fds[1]);
        name_ = ":" + read_display_number(fds[0]);
        close(fds[0]);
        // The viewer's windows come and go while the tests look at them: a
        // request about a window just destroyed fails, and that is no error.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        display_ = XOpenDisplay(name_.c_str());
        if (!display_) throw std::runtime_error("cannot connect to Xvfb on " + name_);
    }
    ~Xvfb()
    {
        if (display_) XCloseDisplay(display_);
        if (server_ && server_->running()) {
            kill(server_->pid(), SIGTERM);
            server_->wait(5s);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& name() const { return name_; }
    Display* display() const { return display_; }
    // The environment of a program on this server; the viewer's if `viewer`.
    std::vector<std::string> environment(bool viewer = false) const
    {
        std::vector<std::string> extra{"DISPLAY=" + name_};
        if (viewer)
            for (const std::string& e : viewer_extras()) extra.push_back(e);
        return environment_with(extra);
    }

private:
    std::string read_display_number(int fd)
    {
        std::string number;
        const auto end = Clock::now() + 10s;
        while (Clock::now() < end) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            char c;
            if (read(fd, &c, 1) != 1) break;
            if (c == '\n') return number;
            number += c;
        }
        throw std::runtime_error("Xvfb did not start (is the xvfb package installed?): " + server_->describe());
    }

    std::optional<Child> server_;
    std::string name_;
    Display* display_ = nullptr;
};

// Runs a helper program (xdotool, xwd) on the server and waits for it.
void run_tool(const Xvfb& server, std::vector<std::string> argv)
{
    Child tool(argv, server.environment());
    if (!tool.wait(10s) || !tool.exited_with(0))
        throw std::runtime_error(argv[0] + " failed: " + tool.describe());
}

std::optional<long> window_pid(Display* display, Window window)
{
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && count == 1)
        pid = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return pid;
}

// The viewer's top-level window, once it is mapped.
std::optional<Window> mapped_window_of(Display* display, pid_t pid)
{
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (window_pid(display, children[i]) == pid && XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

Window wait_for_window(const Xvfb& server, Child& viewer)
{
    const auto end = Clock::now() + WINDOW_WAIT;
    while (Clock::now() < end) {
        if (auto window = mapped_window_of(server.display(), viewer.pid())) return *window;
        if (!viewer.running()) throw std::runtime_error("the viewer ended without a window: " + viewer.describe());
        std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("no window was mapped: " + viewer.describe());
}

std::string window_title(Display* display, Window window)
{
    char* name = nullptr;
    std::string title;
    if (XFetchName(display, window, &name) && name) title = name;
    if (name) XFree(name);
    return title;
}

// A capture of a window, as 8-bit red, green and blue.
struct Capture {
    int width = 0;
    int height = 0;
    std::vector<Colour> pixels;
    Colour at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; }
};

std::uint32_t big_endian(const std::string& data, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(data.at(at + i));
    return value;
}

std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask)
{
    if (mask == 0) return 0;
    const int shift = __builtin_ctz(mask);
    const std::uint32_t bits = mask >> shift;
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / bits);
}

// Reads an XWD dump of a true-colour window (the pixels as the server
// holds them).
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
    auto field = [&](XwdField index) { return big_endian(data, static_cast<std::size_t>(index) * 4); };
    if (field(XWD_VERSION) != 7 || field(XWD_FORMAT) != 2 /* ZPixmap */ || field(XWD_BITS_PER_PIXEL) % 8 != 0)
        throw std::runtime_error("not a true-colour XWD dump");
    Capture capture;
    capture.width = static_cast<int>(field(XWD_WIDTH));
    capture.height = static_cast<int>(field(XWD_HEIGHT));
    const std::size_t bytes_per_pixel = field(XWD_BITS_PER_PIXEL) / 8;
    const std::size_t line = field(XWD_BYTES_PER_LINE);
    const std::size_t start = field(XWD_HEADER_SIZE) + field(XWD_COLOUR_COUNT) * 12;
    const bool least_first = field(XWD_BYTE_ORDER) == 0;
    if (data.size() < start + line * static_cast<std::size_t>(capture.height))
        throw std::runtime_error("short XWD dump");
    for (int y = 0; y < capture.height; ++y)
        for (int x = 0; x < capture.width; ++x) {
            const std::size_t at = start + line * static_cast<std::size_t>(y) + bytes_per_pixel * static_cast<std::size_t>(x);
            std::uint32_t pixel = 0;
            for (std::size_t i = 0; i < bytes_per_pixel; ++i) {
                const std::size_t byte = least_first ? bytes_per_pixel - 1 - i : i;
                pixel = pixel << 8 | static_cast<std::uint8_t>(data[at + byte]);
            }
            capture.pixels.push_back({channel(pixel, field(XWD_RED_MASK)), channel(pixel, field(XWD_GREEN_MASK)),
                                      channel(pixel, field(XWD_BLUE_MASK))});
        }
    return capture;
}

Capture capture_window(const Xvfb& server, Window window)
{
    const std::string name = temporary_file("tgview-window-capture");
    std::ostringstream id;
    id << "0x" << std::hex << window;
    run_tool(server, {"xwd", "-silent", "-id", id.str(), "-out", name});
    std::ifstream in(name, std::ios::binary);
    const std::string data(std::istreambuf_iterator<char>(in), {});
    unlink(name.c_str());
    return read_xwd(data);
}

// What the window should show: frame indices and the file's 8-bit palette.
struct Expected {
    std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(FRAME_W * FRAME_H, 0);
    std::vector<Colour> palette = std::vector<Colour>(256, Colour{0, 0, 0});
};

// An 8-bit component as the screen shows it: cut to the DAC's 6 bits, then
// widened again by repeating its top bits.
std::uint8_t on_screen(std::uint8_t component)
{
    const int six = component >> 2;
    return static_cast<std::uint8_t>(six << 2 | six >> 4);
}

bool same(const Colour& a, const Colour& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

std::string text(const Colour& c)
{
    return "(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + ")";
}

// The 4:3 picture area of a window of this size, centred between bars.
struct Area {
    int x, y, width, height;
};
Area picture_area(int width, int height)
{
    const int across = std::min(width, height * 4 / 3);
    const int down = across * 3 / 4;
    return {(width - across) / 2, (height - down) / 2, across, down};
}

// Compares the centre of every frame pixel's place with its expected colour
// and the bars with black; returns the first few differences.
std::string differences(const Capture& capture, const Expected& expected)
{
    const Area area = picture_area(capture.width, capture.height);
    std::ostringstream report;
    int count = 0;
    auto check = [&](int x, int y, const Colour& want, const std::string& what) {
        const Colour got = capture.at(x, y);
        if (same(got, want)) return;
        if (count++ < 5) report << what << " at window (" << x << "," << y << "): " << text(got) << " not " << text(want) << "\n";
    };
    for (int y = 0; y < FRAME_H; ++y)
        for (int x = 0; x < FRAME_W; ++x) {
            const Colour& file = expected.palette[expected.frame[static_cast<std::size_t>(y * FRAME_W + x)]];
            const Colour want{on_screen(file.red), on_screen(file.green), on_screen(file.blue)};
            check(area.x + (2 * x + 1) * area.width / (2 * FRAME_W), area.y + (2 * y + 1) * area.height / (2 * FRAME_H),
                  want, "frame pixel (" + std::to_string(x) + "," + std::to_string(y) + ")");
        }
    for (int y = 0; y < capture.height; y += 7) {
        if (area.x > 0) check(area.x / 2, y, {0, 0, 0}, "left bar");
        if (area.x > 0) check(area.x + area.width + area.x / 2, y, {0, 0, 0}, "right bar");
    }
    for (int x = 0; x < capture.width; x += 7) {
        if (area.y > 0) check(x, area.y / 2, {0, 0, 0}, "top bar");
        if (area.y > 0) check(x, area.y + area.height + area.y / 2, {0, 0, 0}, "bottom bar");
    }
    if (count > 5) report << "... " << count << " differences in all\n";
    return report.str();
}

// Captures until the window shows the expected picture (it may still be
// drawing when first mapped), and reports what it showed last otherwise.
void expect_window_shows(const Xvfb& server, Window window, const Expected& expected, int width, int height)
{
    std::string last;
    const auto end = Clock::now() + 5s;
    do {
        const Capture capture = capture_window(server, window);
        if (capture.width != width || capture.height != height)
            last = "window is " + std::to_string(capture.width) + "x" + std::to_string(capture.height) + ", not " +
                   std::to_string(width) + "x" + std::to_string(height) + "\n";
        else
            last = differences(capture, expected);
        if (last.empty()) return;
        std::this_thread::sleep_for(100ms);
    } while (Clock::now() < end);
    ADD_FAILURE() << last;
}

Bytes random_indices(std::size_t count, int limit, std::uint32_t seed)
{
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out.push_back(static_cast<std::uint8_t>((seed >> 16) % static_cast<std::uint32_t>(limit)));
    }
    return out;
}

// A full 320x200 interlaced image of random indices whose local map
// replaces the global one.
struct Fixture {
    Bytes file;
    Expected expected;
};
Fixture full_interlaced_local_map()
{
    gif_writer::Image image;
    image.width = FRAME_W;
    image.height = FRAME_H;
    image.interlaced = true;
    image.local_map = gif_writer::test_palette(256, 7);
    image.pixels = random_indices(FRAME_W * FRAME_H, 256, 3);
    Fixture fixture;
    fixture.file = gif_writer::GifBuilder(FRAME_W, FRAME_H, "87a")
                       .global_map(gif_writer::test_palette(256, 8))
                       .image(image)
                       .trailer()
                       .bytes();
    fixture.expected.frame = image.pixels;
    fixture.expected.palette = image.local_map;
    return fixture;
}

// A 120x80 screen with a 2-colour map, whose image also uses indices 2 and
// 3: those show black, and the frame beyond the screen shows colour 0.
Fixture small_screen_two_colours()
{
    constexpr int W = 120, H = 80;
    const std::vector<Colour> map{{200, 41, 10}, {3, 254, 127}};
    gif_writer::Image image;
    image.width = W;
    image.height = H;
    image.root_size = 2;
    image.pixels = random_indices(W * H, 4, 5);
    Fixture fixture;
    fixture.file = gif_writer::GifBuilder(W, H, "87a").global_map(map).image(image).trailer().bytes();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            fixture.expected.frame[static_cast<std::size_t>(y * FRAME_W + x)] = image.pixels[static_cast<std::size_t>(y * W + x)];
    fixture.expected.palette[0] = map[0];
    fixture.expected.palette[1] = map[1];
    return fixture;
}

// One viewer run in a window on a private server.
struct Session {
    Session(int screen_width, int screen_height, const Bytes& file)
        : server(screen_width, screen_height),
          path(write_temp_file("picture.gif", file)),
          viewer({TGVIEW_BINARY, path}, server.environment(true))
    {
    }
    void key(const std::string& keys)
    {
        std::vector<std::string> argv{"xdotool", "key"};
        std::istringstream words(keys);
        for (std::string word; words >> word;) argv.push_back(word);
        run_tool(server, argv);
    }
    Xvfb server;
    std::string path;
    Child viewer;
};

struct PictureCase {
    const char* name;
    Fixture (*fixture)();
    int screen_width, screen_height;
    int window_width, window_height;  // the first size expected
    int resize_width, resize_height;  // 0: no resize
};

void PrintTo(const PictureCase& c, std::ostream* out)
{
    *out << c.name;
}

class WindowPicture : public testing::TestWithParam<PictureCase> {};

TEST_P(WindowPicture, EveryFramePixelShowsItsWidenedColour)
{
    const PictureCase& c = GetParam();
    const Fixture fixture = c.fixture();
    Session session(c.screen_width, c.screen_height, fixture.file);
    const Window window = wait_for_window(session.server, session.viewer);
    EXPECT_EQ(window_title(session.server.display(), window),
              std::filesystem::path(session.path).filename().string() + TITLE_SUFFIX);
    expect_window_shows(session.server, window, fixture.expected, c.window_width, c.window_height);
    if (c.resize_width != 0) {
        XMoveResizeWindow(session.server.display(), window, 0, 0, static_cast<unsigned>(c.resize_width),
                      static_cast<unsigned>(c.resize_height));
        XSync(session.server.display(), False);
        expect_window_shows(session.server, window, fixture.expected, c.resize_width, c.resize_height);
    }
    session.key("Escape");
    ASSERT_TRUE(session.viewer.wait(EXIT_WAIT)) << session.viewer.describe();
    EXPECT_TRUE(session.viewer.exited_with(0)) << session.viewer.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowPicture,
    testing::Values(
        // 5 across and 6 down: every frame pixel a 5x6 block.
        PictureCase{"ExactScale", full_interlaced_local_map, 1920, 1600, 1600, 1200, 0, 0},
        // A desktop too small for 1600x1200: the largest 4:3 that fits, by
        // an integer upscale and a smooth scale.
        PictureCase{"SmallDesktop", small_screen_two_colours, 1024, 768, 1024, 768, 0, 0},
        // Resized out of 4:3: the picture between black bars, redrawn.
        PictureCase{"ResizedWide", full_interlaced_local_map, 1920, 1600, 1600, 1200, 1300, 700},
        PictureCase{"ResizedTall", small_screen_two_colours, 1920, 1600, 1600, 1200, 1000, 1500}),
    [](const testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

class WindowKey : public testing::TestWithParam<const char*> {};

TEST_P(WindowKey, OneKeyEndsTheDisplayWithStatusZero)
{
    Session session(1920, 1600, small_screen_two_colours().file);
    wait_for_window(session.server, session.viewer);
    session.key(GetParam());
    ASSERT_TRUE(session.viewer.wait(EXIT_WAIT)) << session.viewer.describe();
    EXPECT_TRUE(session.viewer.exited_with(0)) << session.viewer.describe();
}

// A letter; an arrow, which a PC sends as two codes; a letter with Shift.
INSTANTIATE_TEST_SUITE_P(Keys, WindowKey, testing::Values("a", "Right", "shift+a"));

TEST(Window, ModifiersAloneDoNotEndTheDisplay)
{
    Session session(1920, 1600, small_screen_two_colours().file);
    const Window window = wait_for_window(session.server, session.viewer);
    session.key("Shift_L Shift_R Control_L Control_R Alt_L Alt_R Super_L Super_R");
    EXPECT_FALSE(session.viewer.wait(1500ms)) << session.viewer.describe();
    EXPECT_EQ(mapped_window_of(session.server.display(), session.viewer.pid()), window);
    session.key("space");
    ASSERT_TRUE(session.viewer.wait(EXIT_WAIT)) << session.viewer.describe();
    EXPECT_TRUE(session.viewer.exited_with(0)) << session.viewer.describe();
}

TEST(Window, ClosingTheWindowEndsTheDisplayAsAKeyDoes)
{
    Session session(1920, 1600, small_screen_two_colours().file);
    const Window window = wait_for_window(session.server, session.viewer);
    // What a window manager sends when the close button is pressed.
    Display* display = session.server.display();
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &close);
    XSync(display, False);
    ASSERT_TRUE(session.viewer.wait(EXIT_WAIT)) << session.viewer.describe();
    EXPECT_TRUE(session.viewer.exited_with(0)) << session.viewer.describe();
}

TEST(Window, InterruptClosesTheWindowAndEndsAsInterrupted)
{
    Session session(1920, 1600, small_screen_two_colours().file);
    wait_for_window(session.server, session.viewer);
    kill(session.viewer.pid(), SIGINT);
    ASSERT_TRUE(session.viewer.wait(EXIT_WAIT)) << session.viewer.describe();
    EXPECT_TRUE(session.viewer.killed_by(SIGINT)) << session.viewer.describe();
}

struct FailingCase {
    const char* name;
    Bytes file;
    const char* message;
};

void PrintTo(const FailingCase& c, std::ostream* out)
{
    *out << c.name;
}

class WindowFailure : public testing::TestWithParam<FailingCase> {};

TEST_P(WindowFailure, RunThatFailsBeforeTheDisplayNeverOpensAWindow)
{
    Xvfb server(1024, 768);
    Display* display = server.display();
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    Child viewer({TGVIEW_BINARY, write_temp_file("bad.gif", GetParam().file)}, server.environment(true));
    ASSERT_TRUE(viewer.wait(10s)) << viewer.describe();
    EXPECT_TRUE(viewer.exited_with(1)) << viewer.describe();
    EXPECT_NE(viewer.output().find(GetParam().message), std::string::npos) << viewer.output();
    XSync(display, False);
    XEvent event;
    EXPECT_FALSE(XCheckTypedEvent(display, CreateNotify, &event)) << "a window was created";
}

INSTANTIATE_TEST_SUITE_P(
    Files, WindowFailure,
    testing::Values(FailingCase{"NotGif", Bytes{'J', 'F', 'I', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0}, "not a GIF"},
                    FailingCase{"ScreenTooLarge", gif_writer::GifBuilder(321, 200).trailer().bytes(), "too large"}),
    [](const testing::TestParamInfo<FailingCase>& info) { return std::string(info.param.name); });

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class NoWindow : public testing::TestWithParam<std::vector<std::string>> {};

// Without a controlling terminal either, nothing can show the picture.
TEST_P(NoWindow, NoDisplayIsAFailureWithItsMessage)
{
    Child viewer({TGVIEW_BINARY, write_temp_file("picture.gif", small_screen_two_colours().file)},
                 environment_with(with(GetParam(), viewer_extras())));
    ASSERT_TRUE(viewer.wait(10s)) << viewer.describe();
    EXPECT_TRUE(viewer.exited_with(1)) << viewer.describe();
    EXPECT_NE(viewer.output().find("No display is available"), std::string::npos) << viewer.output();
}

INSTANTIATE_TEST_SUITE_P(
    Environments, NoWindow,
    testing::Values(std::vector<std::string>{},                                   // no DISPLAY or WAYLAND_DISPLAY
                    std::vector<std::string>{"SDL_VIDEODRIVER=dummy"},           // a driver that shows nothing
                    std::vector<std::string>{"SDL_VIDEODRIVER=offscreen"},
                    std::vector<std::string>{"DISPLAY=:65000"}));                // no server there

}  // namespace
