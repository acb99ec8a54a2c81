// libwayland-client loaded on first use, its functions found by name.
#include "window/wayland_library.h"

#include "core/core.h"
#include "screen/screen.h"

// The functions, found by load().
WaylandFunctions wayland_client;

namespace {

// The library, by the name its package installs, with the major version
// that the functions' signatures belong to. It is never closed: the
// connection's teardown is the last call into it, and libdecor, where
// loaded, depends on it too.
DisplayLibrary library("libwayland-client.so.0");

bool find_all(void* handle)
{
    WaylandFunctions found;
    bool all = true;
#define TGVIEW_WAYLAND_FIND(name) all = find_function(handle, "wl_" #name, found.name) && all;
    TGVIEW_WAYLAND_FUNCTIONS(TGVIEW_WAYLAND_FIND)
#undef TGVIEW_WAYLAND_FIND
    if (all) wayland_client = found;
    return all;
}

}  // namespace

bool load_wayland_client()
{
    return library.load(find_all);
}
