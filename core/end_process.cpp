// How a run ends on a failure: standard output flushed, then exit.
#include <cstdio>
#include <cstdlib>

#include "core/core.h"

namespace {

// What ends the run in place of exit, where a test or a fuzzer set one.
EndProcessHook end_hook = nullptr;

}  // namespace

void set_end_process_hook(EndProcessHook hook)
{
    end_hook = hook;
}

void end_process(int status)
{
    std::fflush(stdout);
    if (end_hook != nullptr) end_hook(status);
    std::exit(status);
}
