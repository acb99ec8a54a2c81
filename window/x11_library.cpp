// libX11 loaded on first use, its functions found by name; XCB's from the
// library under it.
#include "window/x11_library.h"

#include <dlfcn.h>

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

// The XCB library libX11 is linked to (so loaded with it already), and
// XCB's functions once all were found in it.
DisplayLibrary xcb_library("libxcb.so.1");
XcbFunctions xcb;
// The library that gives an Xlib display's XCB connection.
constexpr const char* XLIB_XCB_LIBRARY_NAME = "libX11-xcb.so.1";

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

bool find_all_xcb(void* handle)
{
    XcbFunctions found;
    bool all = true;
#define TGVIEW_XCB_FIND(name) all = find_function(handle, #name, found.name) && all;
    TGVIEW_XCB_FUNCTIONS(TGVIEW_XCB_FIND)
#undef TGVIEW_XCB_FIND
    if (all) xcb = found;
    return all;
}

}  // namespace

const XlibFunctions* xlib_functions()
{
    return library.load(find_all) ? &functions : nullptr;
}

const XcbFunctions* xcb_functions()
{
    return xcb_library.load(find_all_xcb) ? &xcb : nullptr;
}

xcb_connection_t* xcb_connection_of(Display* display)
{
    void* handle = dlopen(XLIB_XCB_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    decltype(&XGetXCBConnection) connection_of = nullptr;
    xcb_connection_t* connection = nullptr;
    if (find_function(handle, "XGetXCBConnection", connection_of)) connection = connection_of(display);
    dlclose(handle);
    return connection;
}
