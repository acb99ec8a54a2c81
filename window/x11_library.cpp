// libX11 loaded on first use, its functions found by name.
#include "window/x11_library.h"

#include <dlfcn.h>

#include "core/core.h"

namespace {

// The library's name as its package installs it, with the major version
// that the functions' signatures belong to.
constexpr const char* LIBRARY_NAME = "libX11.so.6";

// The XCB library libX11 is linked to, and the one that gives an Xlib
// display's XCB connection.
constexpr const char* XCB_LIBRARY_NAME = "libxcb.so.1";
constexpr const char* XLIB_XCB_LIBRARY_NAME = "libX11-xcb.so.1";

// The loaded library's functions, once every one was found in it.
XlibFunctions functions;
// Whether they were all found.
bool loaded = false;
// Whether the load was tried: a library that failed once is not tried again.
bool load_tried = false;

// XCB's functions once all were found, and whether that was tried.
XcbFunctions xcb;
bool xcb_loaded = false;
bool xcb_load_tried = false;

bool find_all(void* handle, XlibFunctions& found)
{
    bool all = true;
#define TGVIEW_XLIB_FIND(name) all = find_function(handle, #name, found.name) && all;
    TGVIEW_XLIB_FUNCTIONS(TGVIEW_XLIB_FIND)
#undef TGVIEW_XLIB_FIND
    return all;
}

// The library is never closed: the connection's handlers and Xlib's own
// process-wide state (its locks, its resource database) live in it until
// the process ends. One that lacks a function is closed again.
void load()
{
    void* handle = dlopen(LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    XlibFunctions found;
    if (!find_all(handle, found)) {
        dlclose(handle);
        return;
    }
    functions = found;
    loaded = true;
}

}  // namespace

const XlibFunctions* xlib_functions()
{
    if (!load_tried) {
        load_tried = true;
        load();
    }
    return loaded ? &functions : nullptr;
}

// libxcb stays loaded as libX11 keeps it, whether or not it has them all.
const XcbFunctions* xcb_functions()
{
    if (!xcb_load_tried) {
        xcb_load_tried = true;
        if (void* handle = dlopen(XCB_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL)) {
            XcbFunctions found;
            bool all = true;
#define TGVIEW_XCB_FIND(name) all = find_function(handle, #name, found.name) && all;
            TGVIEW_XCB_FUNCTIONS(TGVIEW_XCB_FIND)
#undef TGVIEW_XCB_FIND
            if (all) xcb = found;
            xcb_loaded = all;
        }
    }
    return xcb_loaded ? &xcb : nullptr;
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
