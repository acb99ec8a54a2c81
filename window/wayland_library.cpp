// libwayland-client loaded on first use, its functions found by name.
#include "window/wayland_library.h"

#include <dlfcn.h>

#include "core/core.h"

// The functions, found by load().
WaylandFunctions wayland_client;

namespace {

// The library's name as its package installs it, with the major version
// that the functions' signatures belong to.
constexpr const char* LIBRARY_NAME = "libwayland-client.so.0";

// Whether the load was tried, and whether it gave every function.
bool load_tried = false;
bool loaded = false;

bool find_all(void* handle, WaylandFunctions& found)
{
    bool all = true;
#define TGVIEW_WAYLAND_FIND(name) all = find_function(handle, "wl_" #name, found.name) && all;
    TGVIEW_WAYLAND_FUNCTIONS(TGVIEW_WAYLAND_FIND)
#undef TGVIEW_WAYLAND_FIND
    return all;
}

// The library is never closed: the connection's teardown is the last call
// into it, and libdecor, where loaded, depends on it too.
void load()
{
    void* handle = dlopen(LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    WaylandFunctions found;
    if (!find_all(handle, found)) {
        dlclose(handle);
        return;
    }
    wayland_client = found;
    loaded = true;
}

}  // namespace

bool load_wayland_client()
{
    if (!load_tried) {
        load_tried = true;
        load();
    }
    return loaded;
}
