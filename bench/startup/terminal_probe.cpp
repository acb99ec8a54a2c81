// The start-up benchmark's terminal probe: run in a terminal (a tmux pane),
// it runs one program on a pseudo-terminal of its own that it relays to and
// from its own, and reports how long it took from exec to the first byte of
// the program's picture: after its switch to the alternate screen, the
// first printable byte, SGR or cursor placing sequence, sixel string or
// kitty graphics command (its query apart), so not its banner, the
// settings it makes first or its questions. Once the drawing has been
// quiet for a while it counts the shared libraries the program has mapped
// (those of X11 and Wayland apart), strikes a key and lets the program end.
//
//   tgview_terminal_probe RESULTS PROGRAM [ARGUMENT...]
//
// appends "FIRST_BYTE_MS LIBRARIES WINDOW_LIBRARIES PEAK_RSS_KIB" to the
// file RESULTS. Exit status 1 when the program drew nothing in time.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the drawing must be quiet before the key, and how long a
// program may take to draw at all or to end after the key.
constexpr auto QUIET = 200ms;
constexpr auto GIVE_UP = 10s;

// Finds where the picture starts in the output, across reads: the first
// drawing byte after the switch to the alternate screen (what comes before
// it, such as the program's banner, is no part of the picture).
class PictureStart {
public:
    // Whether the picture starts within these bytes.
    bool in(const char* bytes, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            if (starts(static_cast<unsigned char>(bytes[i])) && alternate_) return true;
        return false;
    }

private:
    // Whether `c` begins or ends something drawn.
    bool starts(unsigned char c)
    {
        switch (state_) {
        case State::TEXT:
            if (c == 0x1b) state_ = State::ESCAPE;
            return c >= 0x20 && c != 0x7f;
        case State::ESCAPE:
            state_ = c == '[' ? State::CONTROL : c == 'P' ? State::STRING_HEAD : c == '_' ? State::GRAPHICS_HEAD : State::TEXT;
            parameters_.clear();
            return false;
        case State::STRING_HEAD:
            return string_head(c);
        case State::GRAPHICS_HEAD:
            return graphics_head(c);
        case State::STRING:
            if (c == 0x1b) state_ = State::STRING_ESCAPE;
            return false;
        case State::STRING_ESCAPE:
            // A doubled ESC is one passed through tmux; ESC \ ends the string.
            state_ = c == '\\' ? State::TEXT : State::STRING;
            return false;
        case State::CONTROL:
            if (c < 0x40) {
                parameters_ += static_cast<char>(c);
                return false;
            }
            state_ = State::TEXT;
            if (c == 'h' && (parameters_ == "?1049" || parameters_ == "?1047" || parameters_ == "?47"))
                alternate_ = true;
            return c == 'm' || c == 'H' || c == 'f';
        }
        return false;
    }

    // A device control string begins a picture where it is sixels
    // (ESC P, numbers, q), also passed through tmux ("tmux;", cursor moves
    // and then the sixels, with their ESC doubled); other strings, such as
    // questions passed through, are skipped to their end.
    bool string_head(unsigned char c)
    {
        // ESC \ ends the string, where the ESC is not the second of a
        // doubled pair.
        const std::size_t escapes = parameters_.size() - parameters_.find_last_not_of('\x1b') - 1;
        if (c == '\\' && escapes % 2 == 1) {
            state_ = State::TEXT;
            return false;
        }
        parameters_ += static_cast<char>(c);
        const Head head = sixel_head(parameters_);
        if (head == Head::UNDECIDED && parameters_.size() < 64) return false;
        const bool sixels = head == Head::SIXELS;
        state_ = sixels ? State::TEXT : c == 0x1b ? State::STRING_ESCAPE : State::STRING;
        return sixels;
    }

    // An application program command begins a picture where it is kitty
    // graphics (G, then its keys up to ';' or the string's end) other than
    // a query (a=q), which only asks whether the terminal has them.
    bool graphics_head(unsigned char c)
    {
        if (c != ';' && c != 0x1b && parameters_.size() < 64) {
            parameters_ += static_cast<char>(c);
            return false;
        }
        state_ = c == 0x1b ? State::STRING_ESCAPE : State::STRING;
        const std::string_view keys = parameters_;
        return keys.starts_with('G') && keys.find("a=q") == std::string_view::npos;
    }

    enum class Head { UNDECIDED, SIXELS, OTHER };

    // What a string that begins so is, as far as it tells.
    static Head sixel_head(std::string_view head)
    {
        constexpr std::string_view WRAPPER = "tmux;";
        constexpr std::string_view INNER = "\x1b\x1b";
        if (head.size() < WRAPPER.size() && WRAPPER.starts_with(head)) return Head::UNDECIDED;
        if (head.starts_with(WRAPPER)) {
            head.remove_prefix(WRAPPER.size());
            // Cursor moves, then the sixels' own string.
            for (;;) {
                if (head.size() < INNER.size() + 1) return INNER.starts_with(head) ? Head::UNDECIDED : Head::OTHER;
                if (!head.starts_with(INNER)) return Head::OTHER;
                const char kind = head[INNER.size()];
                head.remove_prefix(INNER.size() + 1);
                if (kind == 'P') break;
                if (kind != '[') return Head::OTHER;
                const std::size_t final = head.find_first_not_of("0123456789;");
                if (final == std::string_view::npos) return Head::UNDECIDED;
                head.remove_prefix(final + 1);
            }
        }
        const std::size_t end = head.find_first_not_of("0123456789;");
        if (end == std::string_view::npos) return Head::UNDECIDED;
        return head[end] == 'q' ? Head::SIXELS : Head::OTHER;
    }

    enum class State { TEXT, ESCAPE, CONTROL, STRING_HEAD, GRAPHICS_HEAD, STRING, STRING_ESCAPE };
    State state_ = State::TEXT;  // where in a sequence the last byte left off
    std::string parameters_;     // of the control sequence being read
    bool alternate_ = false;     // the alternate screen has been switched to
};

// The distinct shared objects the process has mapped, and how many of them
// are X11's or Wayland's client libraries.
std::pair<int, int> libraries_mapped(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> paths;
    int window = 0;
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        const std::size_t so = path.rfind(".so");
        if (so == std::string::npos || (so + 3 != path.size() && path[so + 3] != '.')) continue;
        if (!paths.insert(path).second) continue;
        const std::string name = path.substr(path.rfind('/') + 1);
        for (const char* prefix : {"libX", "libxcb", "libwayland", "libdecor", "libxkb"})
            if (name.starts_with(prefix)) ++window;
    }
    return {static_cast<int>(paths.size()), window};
}

// The program on a new pseudo-terminal of the probe terminal's size; its
// controlling side in `master`.
std::optional<pid_t> spawn(char** argv, int& master)
{
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return std::nullopt;
    winsize size{};
    if (ioctl(0, TIOCGWINSZ, &size) == 0) ioctl(master, TIOCSWINSZ, &size);
    const char* name = ptsname(master);
    const pid_t pid = fork();
    if (pid != 0) return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
    setsid();
    const int terminal = open(name, O_RDWR);
    ioctl(terminal, TIOCSCTTY, 0);
    for (int fd : {0, 1, 2}) dup2(terminal, fd);
    close(terminal);
    close(master);
    execvp(argv[0], argv);
    _exit(127);
}

// Copies what is waiting on `from` to `to`; false at its end.
bool relay(int from, int to, PictureStart* watch, std::optional<Clock::time_point>& picture, Clock::time_point& last)
{
    char buffer[65536];
    const ssize_t count = read(from, buffer, sizeof buffer);
    if (count <= 0) return false;
    if (watch) {
        last = Clock::now();
        if (!picture && watch->in(buffer, static_cast<std::size_t>(count))) picture = last;
    }
    for (ssize_t done = 0; done < count;) {
        const ssize_t written = write(to, buffer + done, static_cast<std::size_t>(count - done));
        if (written <= 0) break;
        done += written;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RESULTS PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    termios before{};
    const bool terminal = tcgetattr(0, &before) == 0;
    termios raw = before;
    cfmakeraw(&raw);
    if (terminal) tcsetattr(0, TCSANOW, &raw);  // the terminal's answers pass as they come

    int master = -1;
    const Clock::time_point start = Clock::now();
    const std::optional<pid_t> program = spawn(argv + 2, master);
    if (!program) return 2;
    PictureStart watch;
    std::optional<Clock::time_point> picture;
    Clock::time_point last = start;
    std::pair<int, int> libraries{0, 0};
    bool key_struck = false;
    for (bool open = true; open && Clock::now() - start < GIVE_UP;) {
        pollfd ready[2] = {{master, POLLIN, 0}, {0, POLLIN, 0}};
        poll(ready, 2, 10);
        if (ready[0].revents) open = relay(master, 1, &watch, picture, last);
        if (ready[1].revents & POLLIN) relay(0, master, nullptr, picture, last);
        if (picture && !key_struck && Clock::now() - last > QUIET) {
            libraries = libraries_mapped(*program);
            key_struck = write(master, "q", 1) == 1;
        }
    }
    kill(*program, SIGKILL);  // where it is still there after the key
    int status = 0;
    rusage usage{};
    wait4(*program, &status, 0, &usage);
    if (terminal) tcsetattr(0, TCSANOW, &before);
    if (!picture) return 1;
    std::FILE* results = std::fopen(argv[1], "a");
    if (results == nullptr) return 2;
    std::fprintf(results, "%.1f %d %d %ld\n", std::chrono::duration<double, std::milli>(*picture - start).count(),
                 libraries.first, libraries.second, usage.ru_maxrss);
    return std::fclose(results) == 0 ? 0 : 2;
}
