// A pseudo-terminal for the terminal session's tests, standing in for the
// terminal: the tests write to its master as a person types, and read
// from it what the program wrote.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "terminal/backend.h"

namespace pty_test {

struct PseudoTerminal {
    int master = -1;
    int slave = -1;
    PseudoTerminal()
    {
        winsize size{24, 80, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    }
    ~PseudoTerminal()
    {
        close(master);
        close(slave);
    }
    termios settings() const
    {
        termios now{};
        tcgetattr(slave, &now);
        return now;
    }
    // What the program wrote, waiting up to a while for `until` to appear.
    std::string read_until(const std::string& until)
    {
        for (int tries = 0; tries < 200 && output.find(until) == std::string::npos; ++tries) {
            pollfd entry{master, POLLIN, 0};
            if (poll(&entry, 1, 25) <= 0) continue;
            char bytes[4096];
            const ssize_t n = read(master, bytes, sizeof bytes);
            if (n > 0) output.append(bytes, static_cast<std::size_t>(n));
        }
        return output;
    }
    std::string output;
};

inline bool same_settings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

inline const std::string ENTER(TERMINAL_ENTER_SEQUENCE);
inline const std::string RESTORE(TERMINAL_RESTORE_SEQUENCE);

}  // namespace pty_test
