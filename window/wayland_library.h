// libwayland-client, loaded while the program runs and only where a Wayland
// window is to be opened: a terminal run or a window on X11 never maps it.
//
// The library's headers give the types and the signatures. Every function
// the window calls, and every one that the protocol headers' inline
// functions call, is a pointer found in the loaded library by name; the
// names are redirected to those pointers below, before the protocol headers
// are read, so that the code calls wl_surface_commit and the rest as usual.
// The interface descriptions the requests refer to are the program's own,
// generated with the protocol code (see wayland.cmake).
#pragma once

#include <wayland-client-core.h>

// Every function used, by its name without the wl_ prefix.
#define TGVIEW_WAYLAND_FUNCTIONS(X) \
    X(display_connect)              \
    X(display_disconnect)           \
    X(display_get_fd)               \
    X(display_dispatch_pending)     \
    X(display_prepare_read)         \
    X(display_read_events)          \
    X(display_cancel_read)          \
    X(display_flush)                \
    X(display_get_error)            \
    X(proxy_marshal_flags)          \
    X(proxy_add_listener)           \
    X(proxy_destroy)                \
    X(proxy_get_version)            \
    X(proxy_set_user_data)          \
    X(proxy_get_user_data)

// The functions, each named without its prefix: wayland_client.proxy_destroy
// for wl_proxy_destroy. The pointer types come from the declarations.
struct WaylandFunctions {
#define TGVIEW_WAYLAND_POINTER(name) decltype(&::wl_##name) name = nullptr;
    TGVIEW_WAYLAND_FUNCTIONS(TGVIEW_WAYLAND_POINTER)
#undef TGVIEW_WAYLAND_POINTER
};

// The loaded library's functions; valid once load_wayland_client() has
// returned true.
extern WaylandFunctions wayland_client;

// Loads the library on the first call and finds every function in it;
// false where it cannot be loaded or lacks any (and then on every later
// call too). Nothing is printed either way. The library stays loaded until
// the process ends.
bool load_wayland_client();

#define wl_display_connect (*wayland_client.display_connect)
#define wl_display_disconnect (*wayland_client.display_disconnect)
#define wl_display_get_fd (*wayland_client.display_get_fd)
#define wl_display_dispatch_pending (*wayland_client.display_dispatch_pending)
#define wl_display_prepare_read (*wayland_client.display_prepare_read)
#define wl_display_read_events (*wayland_client.display_read_events)
#define wl_display_cancel_read (*wayland_client.display_cancel_read)
#define wl_display_flush (*wayland_client.display_flush)
#define wl_display_get_error (*wayland_client.display_get_error)
#define wl_proxy_marshal_flags (*wayland_client.proxy_marshal_flags)
#define wl_proxy_add_listener (*wayland_client.proxy_add_listener)
#define wl_proxy_destroy (*wayland_client.proxy_destroy)
#define wl_proxy_get_version (*wayland_client.proxy_get_version)
#define wl_proxy_set_user_data (*wayland_client.proxy_set_user_data)
#define wl_proxy_get_user_data (*wayland_client.proxy_get_user_data)

#include <wayland-client-protocol.h>

#include "xdg-decoration-client-protocol.h"
#include "xdg-shell-client-protocol.h"
