// The probed program's start and its mapped libraries.
#include "bench/startup/probed_process.h"

#include <fstream>
#include <set>
#include <string>

#include <fcntl.h>
#include <spawn.h>

// Starts a program with its standard streams on /dev/null and counts the shared objects in a
// process's memory map. The count must be taken while the process still runs; a map that cannot be
// opened gives 0.
extern char** environ;

std::optional<pid_t> spawn_quiet(char** argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return std::nullopt;
    return pid;
}

int libraries_mapped(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> paths;
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        const std::size_t so = path.rfind(".so");
        // A library has a line for each mapped segment, so the set counts it once. The name must
        // end in .so or go on with a dot: libz.so.1 counts, x.sock does not.
        if (so != std::string::npos && (so + 3 == path.size() || path[so + 3] == '.')) paths.insert(path);
    }
    return static_cast<int>(paths.size());
}
