// The X screen as the window finds it before it is made: the atoms it
// uses, the monitors (RandR's, else Xinerama's screens, else the whole
// screen), the usable area a window manager publishes, where the focused
// window and the pointer are, and whether a window manager is up. Asked in
// two batches of requests, one round trip each.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "screen/screen.h"
#include "window/x11_requests.h"

// The atoms the window uses, interned together.
struct X11Atoms {
    Atom utf8_string, net_wm_name, wm_protocols, wm_delete_window, net_wm_pid;
    Atom net_workarea, net_current_desktop, net_frame_extents, net_request_frame_extents;
    Atom net_supporting_wm_check;
};

// A place on the screen.
struct ScreenPoint {
    int x = 0;
    int y = 0;
};

// What decides where the window goes.
struct ScreenLayout {
    // The monitors, the primary one first; never empty.
    std::vector<PictureArea> monitors;
    // The usable area of the current desktop, where one is published.
    std::optional<PictureArea> workarea;
    // The centre of the window that has the keyboard, and the pointer.
    std::optional<ScreenPoint> focus, pointer;
    // Whether a window manager says it is up (and so frames windows).
    bool window_manager = false;
};

// What the start-up learnt of the server.
struct ScreenSurvey {
    X11Atoms atoms{};
    ScreenLayout layout;
    // XKEYBOARD's and RENDER's major opcodes, 0 where the server has none.
    std::uint8_t xkb_major = 0, render_major = 0;
};

// Asks the server on `requests` about the screen of `root` (whose size is
// `screen`); nothing where an answer has not come by `deadline`.
std::optional<ScreenSurvey> survey_screen(X11Requests& requests, std::uint32_t root, PictureArea screen,
                                          Deadline deadline);

// The area the window is placed in: the monitor holding the focused
// window's centre, else the pointer, else the primary monitor; within it,
// its part of the work area where it has one.
PictureArea usable_area(const ScreenLayout& layout);
