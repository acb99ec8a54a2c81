// The watcher that ends what a test process started once it is gone.
#include "tests/support/leftovers.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace leftovers {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How often the watcher looks whether the test process is still there.
constexpr int LOOK_EVERY_MS = 200;
// How long the marked processes are asked to end before they are made to,
// and how long the watcher goes on making them.
constexpr auto ASKING = 2s;
constexpr auto MAKING = 5s;

// The mark this process gives what it starts, "NAME=value"; empty until
// watch() has run.
std::string the_mark;
// This end of the connection to the watcher: paths to remove go down it,
// and its closing when this process ends tells the watcher that it is gone.
int to_watcher = -1;

bool is_gone(pid_t process)
{
    if (kill(process, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t state = text.rfind(')');
    return state != std::string::npos && state + 2 < text.size() && text[state + 2] == 'Z';
}

bool carries(pid_t process, const std::string& mark)
{
    std::ifstream in("/proc/" + std::to_string(process) + "/environ", std::ios::binary);
    for (std::string entry; std::getline(in, entry, '\0');)
        if (entry == mark) return true;
    return false;
}

// The living processes but this one whose environment holds `mark`.
std::vector<pid_t> marked_processes(const std::string& mark)
{
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto process = static_cast<pid_t>(std::stol(name));
        if (process != getpid() && carries(process, mark)) found.push_back(process);
    }
    return found;
}

// Asks every marked process to end (a stopped one continued so that it
// can), then makes those that have not.
void end_marked(const std::string& mark)
{
    const auto start = Clock::now();
    while (Clock::now() - start < ASKING + MAKING) {
        const std::vector<pid_t> left = marked_processes(mark);
        if (left.empty()) return;
        const bool asking = Clock::now() - start < ASKING;
        for (pid_t process : left) {
            kill(process, asking ? SIGTERM : SIGKILL);
            if (asking) kill(process, SIGCONT);
        }
        std::this_thread::sleep_for(100ms);
    }
}

// Reads paths, a line each, until the test process is gone.
std::vector<std::string> paths_until_gone(int from_test, pid_t test)
{
    std::vector<std::string> paths;
    std::string pending;
    for (;;) {
        pollfd entry{from_test, POLLIN, 0};
        if (poll(&entry, 1, LOOK_EVERY_MS) > 0) {
            char buffer[4096];
            const ssize_t got = read(from_test, buffer, sizeof buffer);
            if (got <= 0) return paths;
            pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                paths.push_back(pending.substr(0, end));
        } else if (is_gone(test)) {
            return paths;
        }
    }
}

[[noreturn]] void run_watcher(int from_test, pid_t test, const std::string& mark)
{
    const int null = open("/dev/null", O_RDWR);
    for (int handle : {0, 1, 2}) dup2(null, handle);
    dup2(from_test, 3);
    close_range(4, ~0U, 0);
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    const std::vector<std::string> paths = paths_until_gone(3, test);
    end_marked(mark);
    std::error_code ignored;
    for (const std::string& path : paths) std::filesystem::remove_all(path, ignored);
    _exit(0);
}

}  // namespace

void watch()
{
    if (!the_mark.empty()) return;
    const pid_t test = getpid();
    const auto now = Clock::now().time_since_epoch().count();
    const std::string value = std::to_string(test) + "-" + std::to_string(now);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
    const pid_t first = fork();
    if (first < 0) throw std::runtime_error("fork");
    if (first == 0) {
        // Out of the test's session and process group, which ctest kills,
        // and no child of the test, which need not wait for it.
        setsid();
        if (fork() != 0) _exit(0);
        close(ends[1]);
        run_watcher(ends[0], test, std::string(MARK_NAME) + "=" + value);
    }
    close(ends[0]);
    waitpid(first, nullptr, 0);
    to_watcher = ends[1];
    setenv(MARK_NAME, value.c_str(), 1);
    the_mark = std::string(MARK_NAME) + "=" + value;
}

std::string mark()
{
    watch();
    return the_mark;
}

void remove_at_end(const std::string& path)
{
    watch();
    // Should the watcher be gone, the path is only left behind.
    const std::string line = path + "\n";
    send(to_watcher, line.data(), line.size(), MSG_NOSIGNAL);
}

}  // namespace leftovers
