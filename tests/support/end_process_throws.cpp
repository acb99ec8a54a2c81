// The tests' end of a run: an exception, so that a failing file can be
// examined in-process.
#include <cstdio>

#include "gif/gif.h"
#include "tests/support/run_gif.h"

void end_process(int status)
{
    std::fflush(stdout);
    throw ProcessEnded{status};
}
