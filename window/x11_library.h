// libX11, loaded while the program runs and only where a window is to be
// opened on an X server: a run in the terminal never maps it, nor the XCB
// libraries behind it.
//
// Xlib's headers give the types and the signatures; the functions are
// found in the loaded library by name, all of them listed once below.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Every function the window uses.
#define TGVIEW_XLIB_FUNCTIONS(X)   \
    X(XOpenDisplay)                \
    X(XCloseDisplay)               \
    X(XSetErrorHandler)            \
    X(XSetIOErrorHandler)          \
    X(XInternAtoms)                \
    X(XGetWindowProperty)          \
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
    X(XLookupKeysym)               \
    X(XkbSetDetectableAutoRepeat)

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
