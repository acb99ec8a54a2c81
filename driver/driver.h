// The viewer's entry: command line, file name and the run from banner to exit.
#pragma once

#include <climits>
#include <cstddef>
#include <string>

#include "gif/gif.h"

// Appended after a '.' to a file name that has none.
constexpr char DEFAULT_EXTENSION[] = "gif";

// Room for the longest path the system opens, plus '.', an extension of up
// to three characters and the terminator.
constexpr std::size_t NAME_BUFFER_SIZE = PATH_MAX + 4;

// Appends '.' and `ext` to `name` when it has no extension: a name with a
// '.' anywhere after at most two leading dots is left as it is. `name` must
// have room for strlen(ext) + 2 more characters.
void add_default_extension(char* name, const char* ext);

// Shows the picture on the display this machine has: a window where one
// can be opened, else the Linux console tgview was started on where its
// card can be had, else the terminal; where there is none, says so and
// ends the run.
void show_picture();

// The whole run, the picture shown by `show`; returns the process status.
int run_viewer(int argc, char** argv, ShowPicture show = show_picture);
