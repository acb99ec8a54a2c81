// libX11, loaded while the program runs and only where a window is to be
// opened on an X server: a run in the terminal never maps it, nor the XCB
// libraries behind it.
//
// Xlib's headers give the types and the signatures; the functions are
// found in the loaded library by name, all of them listed once below.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcbext.h>

// Every function the window uses.
#define TGVIEW_XLIB_FUNCTIONS(X)   \
    X(XOpenDisplay)                \
    X(XCloseDisplay)               \
    X(XSetErrorHandler)            \
    X(XSetIOErrorHandler)          \
    X(XGetWindowAttributes)        \
    X(XFree)                       \
    X(XListPixmapFormats)          \
    X(XCreateWindow)               \
    X(XDestroyWindow)              \
    X(XChangeProperty)             \
    X(XMapWindow)                  \
    X(XMoveResizeWindow)           \
    X(XSetInputFocus)              \
    X(XSendEvent)                  \
    X(XCreateGC)                   \
    X(XCreatePixmap)               \
    X(XFreePixmap)                 \
    X(XFreeGC)                     \
    X(XInitImage)                  \
    X(XPutImage)                   \
    X(XFlush)                      \
    X(XPending)                    \
    X(XNextEvent)                  \
    X(XCheckTypedWindowEvent)      \
    X(XLookupKeysym)

// The functions, each under its own name: xlib.XOpenDisplay. The pointer
// types come from the declarations.
struct XlibFunctions {
#define TGVIEW_XLIB_POINTER(name) decltype(&::name) name = nullptr;
    TGVIEW_XLIB_FUNCTIONS(TGVIEW_XLIB_POINTER)
#undef TGVIEW_XLIB_POINTER
};

// libX11's functions, the library loaded on the first call; nullptr where
// it cannot be loaded or lacks any of them (and then on every later call
// too). Nothing is printed either way. The library stays loaded until the
// process ends.
const XlibFunctions* xlib_functions();

// What the window uses of XCB, the library under Xlib, to send requests on
// Xlib's connection and take their replies as they come, none waited for
// without a deadline, and to name the resources those requests make.
#define TGVIEW_XCB_FUNCTIONS(X) \
    X(xcb_send_request)         \
    X(xcb_generate_id)          \
    X(xcb_flush)                \
    X(xcb_poll_for_reply)       \
    X(xcb_discard_reply)        \
    X(xcb_connection_has_error) \
    X(xcb_get_file_descriptor)

struct XcbFunctions {
#define TGVIEW_XCB_POINTER(name) decltype(&::name) name = nullptr;
    TGVIEW_XCB_FUNCTIONS(TGVIEW_XCB_POINTER)
#undef TGVIEW_XCB_POINTER
};

// XCB's functions, from the library libX11 has loaded already, and the
// XCB connection under `display` (from libX11-xcb, which is let go again
// at once: nothing of it is needed later); nullptr where either cannot be
// had.
const XcbFunctions* xcb_functions();
xcb_connection_t* xcb_connection_of(Display* display);
