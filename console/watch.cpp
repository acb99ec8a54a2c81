// The watch: a child that gives the console back after the program's end.
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/parts.h"

namespace console {

void ConsoleWatch::start(void (*give_back)())
{
    if (told_ >= 0) return;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    child_ = fork();
    if (child_ == 0) {
        // The watch answers to nothing but the pipe: every signal blocked
        // (only SIGKILL ends it), in a session of its own, so that neither
        // the shell's job control nor the hang-up of the console's session
        // stops or ends it before the console is given back.
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        setsid();
        close(ends[1]);
        char byte;
        ssize_t count;
        do {
            count = read(ends[0], &byte, 1);
        } while (count < 0 && errno == EINTR);
        if (count == 0) give_back();
        _exit(0);
    }
    close(ends[0]);
    if (child_ < 0) {
        close(ends[1]);
        return;
    }
    told_ = ends[1];
}

void ConsoleWatch::dismiss()
{
    if (told_ < 0) return;
    const char byte = 'x';
    const ssize_t ignored = write(told_, &byte, 1);
    (void)ignored;
    close(told_);
    told_ = -1;
    while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace console
