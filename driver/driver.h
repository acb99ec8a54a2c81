// The viewer's entry: command line, file name and the run from banner to exit.
#pragma once

#include <climits>
#include <cstddef>
#include <string>

// Appended after a '.' to a file name that has none.
constexpr char DEFAULT_EXTENSION[] = "gif";

// Room for the longest path the system opens, plus '.', an extension of up
// to three characters and the terminator.
constexpr std::size_t NAME_BUFFER_SIZE = PATH_MAX + 4;

// Appends '.' and `ext` to `name` when it has no extension: a name with a
// '.' anywhere after at most two leading dots is left as it is. `name` must
// have room for strlen(ext) + 2 more characters.
void add_default_extension(char* name, const char* ext);

// `name` as it is printed: every control character escaped, so that the
// name stays recognisable and no byte of it is taken by a terminal as a
// command. The controls are the bytes below 0x20, 0x7F, the C1 controls
// U+0080 to U+009F in UTF-8 (0xC2 0x80 to 0xC2 0x9F) and the bytes 0x80 to
// 0x9F that are no part of a UTF-8 character; each byte of one is written
// \t, \n, \r, \e or \xHH.
std::string printable_name(const char* name);

// The whole run; returns the process status.
int run_viewer(int argc, char** argv);
