// libX11 loaded on first use, its functions found by name.
#include "window/x11_library.h"

#include "core/core.h"
#include "screen/screen.h"

namespace {

// The library, by the name its package installs, with the major version
// that the functions' signatures belong to. It is never closed: the
// connection's handlers and Xlib's own process-wide state (its locks, its
// resource database) live in it until the process ends.
DisplayLibrary library("libX11.so.6");
// The loaded library's functions, once every one was found in it.
XlibFunctions functions;

bool find_all(void* handle)
{
    XlibFunctions found;
    bool all = true;
#define TGVIEW_XLIB_FIND(name) all = find_function(handle, #name, found.name) && all;
    TGVIEW_XLIB_FUNCTIONS(TGVIEW_XLIB_FIND)
#undef TGVIEW_XLIB_FIND
    if (all) functions = found;
    return all;
}

}  // namespace

const XlibFunctions* xlib_functions()
{
    return library.load(find_all) ? &functions : nullptr;
}
