// The X11 window's parts: its connection, its properties, its place on
// the screen, its drawing in strips and its events.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "window/common.h"
#include "window/x11_library.h"
#include "window/x11_render.h"

// The atoms the window uses, interned together in one request.
struct X11Atoms {
    Atom utf8_string, net_wm_name, wm_protocols, wm_delete_window, net_wm_pid;
    Atom net_workarea, net_current_desktop, net_frame_extents, net_request_frame_extents;
};

// The picture's window on an open connection. Any key but a lone modifier,
// the window manager's close, or the window destroyed by another client
// ends the display; a lost connection ends the run (status 1, a message);
// SIGINT, SIGTERM and SIGHUP close the window, then end the run as the
// signal would.
class X11Window final : public WindowOperations {
public:
    X11Window(const XlibFunctions& x, Display* display, std::string title);
    ~X11Window() override;
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    void wait_for_key() override;

private:
    void open_window() override;
    void show_window() override;
    void close_window() override;

    // x11_window.cpp: the window's making, placing and end.
    void find_usable_area();
    void set_properties();
    void fit_to_frame();
    std::vector<long> cardinals(Window window, Atom property, long count) const;
    [[noreturn]] void fail(const char* why);
    void end_if_signalled();

    // x11_events.cpp: the events and the drawing.
    bool ends_display(const XEvent& event);
    void note_key(const XKeyEvent& key, bool pressed);
    void choose_pixel_format();
    void draw();

    const XlibFunctions& x_;
    Display* display_;
    std::string title_;
    // The signals taken over while the connection is open.
    SignalGuard signals_;
    X11Atoms atoms_{};
    Window window_ = 0;
    GC gc_ = nullptr;
    // The area a window may take (the screen less panels), and whether the
    // window was fitted there with its frame's borders.
    PictureArea usable_{};
    bool fitted_ = false;
    // The window's size as last configured, and whether it needs drawing.
    int width_ = 0, height_ = 0;
    bool needs_draw_ = false;
    // Whether a window manager took the window over (reparented it).
    bool reparented_ = false;
    // Whether key repeats are told apart from presses yet.
    bool repeats_detectable_ = false;
    // Keys down: a press of one already down is its repeat.
    std::bitset<256> keys_down_;
    // The screen's pixel format: bits per pixel, and whether 0x00RRGGBB
    // words are its pixels as they are.
    int depth_ = 0, bits_per_pixel_ = 0;
    bool rgb_words_ = false;
    // The picture scaled by the server, where it can.
    X11Render render_;
    // One strip of the picture, and (other pixel formats) its pixels in
    // the screen's format.
    std::vector<std::uint32_t> strip_;
    std::vector<char> converted_;
};
