// The built program on a pseudo-terminal whose other side a test plays:
// the window's size set as the kernel reports it, the program started as
// the controlling terminal's only process, what it writes read, bytes sent
// to it as a terminal answers or a person types, and what it left unread
// for the shell.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/gif_writer.h"
#include "tests/support/leftovers.h"
#include "tests/support/run_gif.h"
#include "tests/terminal/terminal_pty.h"

extern char** environ;

namespace played {

using Clock = std::chrono::steady_clock;

// The questions end with the device attributes'; a drawing begins by
// clearing the screen.
inline const std::string QUESTIONS_END = "\x1b[c";
inline const std::string DRAWING = "\x1b[2J";

inline const std::string KITTY_OK = "\x1b_Gi=31;OK\x1b\\";
inline const std::string SIXEL_ATTRIBUTES = "\x1b[?62;4c";
inline const std::string PLAIN_ATTRIBUTES = "\x1b[?62;c";

// A GIF of two flat halves, written once.
inline const std::string& picture_file()
{
    static const std::string path =
        write_temp_file("halves.gif", gif_writer::two_halves({200, 80, 10}, {30, 140, 250}));
    return path;
}

// The environment of a terminal with no graphical display and no
// multiplexer around it (xterm's, unless `extra` names one), and then `extra`.
inline std::vector<std::string> program_environment(const std::vector<std::string>& extra)
{
    leftovers::watch();
    std::vector<std::string> out;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "TMUX" && name != "STY" &&
            name != "TERM" && name != "SDL_VIDEODRIVER")
            out.push_back(text);
    }
    const bool named =
        std::any_of(extra.begin(), extra.end(), [](const std::string& each) { return each.starts_with("TERM="); });
    if (!named) out.push_back("TERM=xterm-256color");
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// The pseudo-terminal's master side, played by the test, and the program
// on its slave side as the controlling terminal of a session of its own.
class PlayedTerminal {
public:
    explicit PlayedTerminal(winsize window)
    {
        if (openpty(&master_, &slave_, nullptr, nullptr, &window) != 0) throw std::runtime_error("openpty");
        tcgetattr(slave_, &before_);
    }
    ~PlayedTerminal()
    {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        close(master_);
        close(slave_);
    }
    PlayedTerminal(const PlayedTerminal&) = delete;
    PlayedTerminal& operator=(const PlayedTerminal&) = delete;

    void start(const std::vector<std::string>& environment)
    {
        std::vector<char*> variables;
        for (const std::string& each : environment) variables.push_back(const_cast<char*>(each.c_str()));
        variables.push_back(nullptr);
        const std::string& file = picture_file();
        char* argv[] = {const_cast<char*>(TGVIEW_BINARY), const_cast<char*>(file.c_str()), nullptr};
        child_ = fork();
        if (child_ == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            const int nothing = open("/dev/null", O_RDWR);
            dup2(nothing, 0);
            dup2(nothing, 1);
            dup2(nothing, 2);
            close(master_);
            close(slave_);
            execve(TGVIEW_BINARY, argv, variables.data());
            _exit(127);
        }
    }

    // Reads what the program writes for `milliseconds`, or until `until`
    // appears after `from`; whether it did.
    bool pump(int milliseconds, const std::string& until = {}, std::size_t from = 0)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            if (!until.empty() && output_.find(until, from) != std::string::npos) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return until.empty();
            pollfd entry{master_, POLLIN, 0};
            if (poll(&entry, 1, static_cast<int>(left)) <= 0) continue;
            char bytes[65536];
            const ssize_t count = read(master_, bytes, sizeof bytes);
            if (count > 0) output_.append(bytes, static_cast<std::size_t>(count));
        }
    }

    void send(const std::string& bytes) const
    {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    bool running()
    {
        if (child_ <= 0) return false;
        const pid_t done = waitpid(child_, &status_, WNOHANG);
        if (done == child_) child_ = -1;
        return done == 0;
    }

    // The program's wait status once it ended within `milliseconds`; -1
    // if it was still running (it is then killed).
    int wait_for_end(int milliseconds)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
        while (running() && Clock::now() < deadline) pump(10);
        if (child_ > 0) return -1;
        pump(50);
        return status_;
    }

    // Whatever is left for the next reader of the terminal (the shell),
    // read with the line discipline made raw so that no line is waited for.
    std::string left_for_the_shell() const
    {
        termios raw = before_;
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(slave_, TCSANOW, &raw);
        std::string out;
        pollfd entry{slave_, POLLIN, 0};
        while (poll(&entry, 1, 300) > 0) {
            char bytes[256];
            const ssize_t count = read(slave_, bytes, sizeof bytes);
            if (count <= 0) break;
            out.append(bytes, static_cast<std::size_t>(count));
        }
        tcsetattr(slave_, TCSANOW, &before_);
        return out;
    }

    termios settings() const
    {
        termios now{};
        tcgetattr(slave_, &now);
        return now;
    }
    const termios& before() const { return before_; }
    const std::string& output() const { return output_; }

private:
    int master_ = -1;
    int slave_ = -1;
    termios before_{};
    pid_t child_ = -1;
    int status_ = 0;
    std::string output_;  // everything the program wrote to the terminal
};

}  // namespace played
