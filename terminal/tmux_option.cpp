// tmux asked for its option allow-passthrough: one short run of the tmux
// client, which finds its server and the pane from the environment the
// program was started in (TMUX, TMUX_PANE). It answers "1" or "0"; a tmux
// without the option prints nothing.
#include "terminal/tmux_option.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The question, as tmux's arguments: the option's value as a format.
constexpr const char* QUESTION[] = {"tmux", "display-message", "-p", "#{allow-passthrough}", nullptr};

// The child's standard input and error on /dev/null, its output into the
// pipe; every signal at its default and none blocked.
bool spawn_question(pid_t& child, int output)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int failed = posix_spawnp(&child, QUESTION[0], &actions, &attributes, const_cast<char* const*>(QUESTION),
                                    environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0;
}

// What the child writes until it closes its output or the time is up.
std::string read_answer(int input, std::chrono::steady_clock::time_point deadline)
{
    std::string answer;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || answer.size() > 16) return answer;
        pollfd entry{input, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return answer;
        char bytes[32];
        const ssize_t count = read(input, bytes, sizeof bytes);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return answer;
        answer.append(bytes, static_cast<std::size_t>(count));
    }
}

// The child reaped, ended first where it is still running.
void reap(pid_t child)
{
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return;
    kill(child, SIGKILL);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

TmuxPassthroughQuestion::TmuxPassthroughQuestion(int milliseconds)
    : deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds))
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    answer_ = ends[0];
    if (!spawn_question(child_, ends[1])) child_ = -1;
    close(ends[1]);
}

TmuxPassthroughQuestion::~TmuxPassthroughQuestion()
{
    if (child_ > 0) reap(child_);
    if (answer_ >= 0) close(answer_);
}

bool TmuxPassthroughQuestion::allows_passthrough()
{
    if (child_ <= 0) return false;
    const std::string answer = read_answer(answer_, deadline_);
    reap(child_);
    child_ = -1;
    return answer == "1\n" || answer == "on\n";
}
