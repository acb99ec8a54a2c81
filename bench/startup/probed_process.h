// What the start-up probes share about the program they time: starting it
// with its output discarded, and the shared libraries it has mapped.
#pragma once

#include <optional>

#include <sys/types.h>

// The program argv[0] (looked up on PATH) with its arguments, started with
// standard input, output and error on /dev/null; nothing where it cannot
// be started.
std::optional<pid_t> spawn_quiet(char** argv);

// The distinct shared objects the process has mapped.
int libraries_mapped(pid_t pid);
