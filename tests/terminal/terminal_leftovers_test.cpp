// A test process killed as ctest kills one at its TIMEOUT (SIGKILL to its
// process group) leaves nothing running: not its tmux server, which leaves
// its parent, nor a program that went into a session of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/terminal/terminal_tmux.h"

namespace {

using namespace std::chrono_literals;

// Names the file the test below hands its child, for the child's report.
constexpr const char* REPORT_VARIABLE = "TGVIEW_LEFTOVERS_REPORT";

// The child of the test below: a tmux pane, and a program gone into a
// session of its own; their process ids into the report; then a wait for
// the kill.
TEST(Leftovers, DISABLED_StartThenWaitToBeKilled)
{
    const char* report = std::getenv(REPORT_VARIABLE);
    if (!report) GTEST_SKIP() << "the child of Leftovers.KilledTestLeavesNothingRunning";
    tmux_pane::TmuxPane pane(80, 24);
    leftovers::watch();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int handle : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, handle, "/dev/null", O_RDWR, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
    pid_t away = -1;
    ASSERT_EQ(posix_spawnp(&away, "sleep", &actions, &attributes, argv, environ), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    std::ofstream(std::string(report) + ".part") << pane.format("#{pid}") << " " << away << "\n";
    std::rename((std::string(report) + ".part").c_str(), report);
    std::this_thread::sleep_for(60s);
}

std::string this_program()
{
    std::vector<char> path(4096);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    return length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : "";
}

bool running(pid_t process)
{
    if (kill(process, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t state = text.rfind(')');
    return state == std::string::npos || state + 2 >= text.size() || text[state + 2] != 'Z';
}

TEST(Leftovers, KilledTestLeavesNothingRunning)
{
    const std::string report = write_temp_file("report", {}) + ".ids";
    const std::string variable = std::string(REPORT_VARIABLE) + "=" + report;
    std::vector<std::string> arguments = {this_program(), "--gtest_also_run_disabled_tests",
                                          "--gtest_filter=Leftovers.DISABLED_StartThenWaitToBeKilled"};
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = {variable};
    for (char** e = environ; *e; ++e) variables.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    // In a process group of its own, as ctest starts a test.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, &attributes, argv.data(), envp.data()), 0);
    posix_spawnattr_destroy(&attributes);

    pid_t server = 0;
    pid_t away = 0;
    const bool reported = tmux_pane::eventually([&] {
        std::ifstream in(report);
        return static_cast<bool>(in >> server >> away);
    });
    kill(-child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(reported) << "the child reported no tmux server";
    ASSERT_GT(server, 0);
    ASSERT_GT(away, 0);
    EXPECT_TRUE(tmux_pane::eventually([&] { return !running(server); })) << "tmux server " << server;
    EXPECT_TRUE(tmux_pane::eventually([&] { return !running(away); })) << "program " << away;
    // Where they are still there, they end now.
    for (pid_t left : {server, away})
        if (running(left)) kill(left, SIGKILL);
    std::remove(report.c_str());
}

}  // namespace
