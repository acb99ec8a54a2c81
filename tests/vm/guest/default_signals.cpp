// Runs a program with SIGINT and SIGQUIT at their default actions, as a
// shell with job control starts a job; a shell without it, like the serial
// command line's, leaves them ignored for what it starts in the background.
//
//   tgview_default_signals PROGRAM [ARG...]
#include <csignal>
#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGQUIT, SIG_DFL);
    execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
