/*
 * Gives tests their input as files and runs programs as child processes whose output and ending
 * can be checked. Bytes become either an in-memory handle or a named file in a fresh temporary
 * folder. A run merges the program's two output streams through one pipe, reads it to the end and
 * only then collects the exit status. Failed system calls that are checked here throw
 * std::runtime_error, while a failed PATH search returns an empty string.
 */
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/leftovers.h"
#include "tests/support/run_gif.h"

extern char** environ;

int memory_file(const gif_writer::Bytes& bytes)
{
    const int fd = memfd_create("gif", MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error("memfd_create");
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the data, so each pass resumes at `done`.
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) throw std::runtime_error("write");
        done += static_cast<std::size_t>(n);
    }
    // Writing left the offset at the end, where a reader would meet end of file at once.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

ProcessResult run_program(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_environment)
{
    // Must precede the copying of `environ` below, since that copy hands the mark to the program.
    leftovers::watch();
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // "NAME=value" sets a variable, a bare "NAME" removes it.
    auto overridden = [&](const std::string& entry) {
        // Without '=', find gives npos and substr keeps the whole entry, so "A=1" and "A" both
        // yield "A".
        const std::string name = entry.substr(0, entry.find('='));
        for (const std::string& e : extra_environment)
            if (e.substr(0, e.find('=')) == name) return true;
        return false;
    };
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e)
        if (!overridden(*e)) env_strings.emplace_back(*e);
    for (const std::string& e : extra_environment)
        if (e.find('=') != std::string::npos) env_strings.push_back(e);
    std::vector<char*> env;
    // These pointers borrow from `env_strings`, which must not change until the spawn is done.
    for (const std::string& e : env_strings) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    // A session of its own: the program never sees the tester's terminal.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    pid_t pid;
    // posix_spawn does not search PATH, so argv[0] must be a path, such as on_path returns.
    const int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While this process held a write end, the read loop would never see end of file.
    close(pipe_fds[1]);
    if (rc != 0) {
        close(pipe_fds[0]);
        throw std::runtime_error("posix_spawn");
    }
    ProcessResult result;
    // Drained before waitpid: a program blocked on a full pipe could not exit.
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

namespace {

// The temporary folders made by this test process, removed when it ends.
struct TemporaryFolders {
    std::vector<std::string> paths;
    ~TemporaryFolders()
    {
        std::error_code ignored;
        for (const std::string& path : paths) std::filesystem::remove_all(path, ignored);
    }
};
TemporaryFolders temporary_folders;

}  // namespace

std::string write_temp_file(const std::string& name, const gif_writer::Bytes& bytes)
{
    std::string dir_template = (std::filesystem::temp_directory_path() / "tgview-test-XXXXXX").string();
    const char* dir = mkdtemp(dir_template.data());
    if (!dir) throw std::runtime_error("mkdtemp");
    temporary_folders.paths.emplace_back(dir);
    // Covers a killed test process, where the destructor of `temporary_folders` does not run.
    leftovers::remove_at_end(dir);
    const std::string path = std::string(dir) + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    // Empty entries are skipped: "/usr/bin::/bin" tries just the two named folders, in order.
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}
