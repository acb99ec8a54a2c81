// How the program ends on a failure: standard output flushed, then exit.
#include <cstdio>
#include <cstdlib>

#include "gif/gif.h"

void end_process(int status)
{
    std::fflush(stdout);
    std::exit(status);
}
