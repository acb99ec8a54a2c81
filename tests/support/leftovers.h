// Every program a test process starts ends with it, however it ends: when
// it returns, when it fails, and when ctest kills it at its TIMEOUT (with
// SIGKILL, to its process group only, so that nothing of the test runs
// after). The programs run in sessions of their own, and servers such as
// tmux's leave their parent, so neither the process group nor the
// parent-death signal reaches them all. Instead each one carries a mark in
// its environment, inherited by whatever it starts, and a watcher outside
// the test's process group ends every process with the mark (SIGTERM, then
// SIGKILL) once the test process is gone, and removes the folders it was
// given.
#pragma once

#include <string>

namespace leftovers {

// The environment variable that holds the mark.
inline constexpr const char* MARK_NAME = "TGVIEW_TEST_PROCESS";

// Starts the watcher, once, and puts the mark into this process's
// environment, so that every program started after it carries the mark.
// Call it before starting a program.
void watch();

// The mark as "NAME=value", for an environment made from nothing.
std::string mark();

// `path` (a folder) is removed by the watcher once the test process is
// gone, if it is still there.
void remove_at_end(const std::string& path);

}  // namespace leftovers
