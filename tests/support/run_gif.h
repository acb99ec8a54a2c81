// Running the reader in-process and the program as a process, for tests.
#pragma once

#include <string>
#include <vector>

#include "gif/gif.h"
#include "tests/support/gif_writer.h"

// What the tests' end_process throws instead of ending the test process.
struct ProcessEnded {
    int status;
};

// One in-process run of read_gif over a file's bytes, with the display
// replaced by a recorder of what it was asked to show.
struct GifRun {
    bool ended = false;  // end_process was called ...
    int status = 0;      // ... with this status
    bool shown = false;  // show_picture was called
    std::string output;  // everything printed
    FrameBuffer frame{};
    Palette palette{};
};
GifRun run_read_gif(const gif_writer::Bytes& file);
// The same over an open handle (a directory's, to make the reads fail).
GifRun run_read_gif_on(int handle);

// The recorder: what the runs hand read_gif as their display, and its
// other side, which copies what was last shown; false if nothing was.
void recorder_show();
bool recorder_take(FrameBuffer& frame, Palette& colours);

// Makes end_process throw ProcessEnded in this process from now on.
void throw_at_end_process();

// A file handle reading the given bytes (an anonymous in-memory file).
int memory_file(const gif_writer::Bytes& bytes);

// One run of a program as a separate process, in a session of its own (no
// controlling terminal), with standard input from /dev/null. Each entry of
// `extra_environment` is "NAME=value" to set a variable or "NAME" to remove it.
struct ProcessResult {
    int exit_status = -1;  // when it exited
    int signal = 0;        // when a signal ended it
    std::string output;    // standard output and standard error
};
ProcessResult run_program(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_environment = {});

// The full path of a program found on PATH; empty if none.
std::string on_path(const std::string& name);

// Writes bytes to a new file in a fresh temporary directory; returns its path.
std::string write_temp_file(const std::string& name, const gif_writer::Bytes& bytes);
