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
#include "window/x11_requests.h"
#include "window/x11_screen.h"

// The picture's window on an open connection. Any key but a lone modifier,
// the window manager's close, or the window destroyed by another client
// ends the display; a lost connection ends the run (status 1, a message);
// SIGINT, SIGTERM and SIGHUP close the window, then end the run as the
// signal would.
class X11Window final : public WindowOperations {
public:
    X11Window(const XlibFunctions& x, const XcbFunctions& xcb, Display* display, xcb_connection_t* connection,
              std::string title);
    ~X11Window() override;
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    // Learns the screen, makes the window (not yet shown) and, under a
    // window manager, fits it to its frame; false where the server has
    // not answered by `deadline`.
    bool start(Deadline deadline);
    // Lets go of a connection whose server does not answer, without a
    // word to it.
    void abandon();

    void wait_for_key() override;

private:
    void open_window() override;
    void show_window() override;
    void close_window() override;

    // x11_window.cpp: the window's making, placing and end.
    void create_window();
    void set_properties();
    bool ask_frame_extents(Deadline deadline);
    void fit_to_frame(const std::vector<std::uint32_t>& borders);
    void fit_to_frame_late();
    void make_repeats_detectable();
    [[noreturn]] void fail(const char* why);
    void end_if_signalled();

    // x11_events.cpp: the events and the drawing.
    bool ends_display(const XEvent& event);
    void note_key(const XKeyEvent& key, bool pressed);
    void choose_pixel_format();
    void draw();

    const XlibFunctions& x_;
    Display* display_;
    // The same connection through XCB, for requests sent in batches.
    X11Requests requests_;
    std::string title_;
    // The signals taken over while the connection is open.
    SignalGuard signals_;
    X11Atoms atoms_{};
    // What the start-up learnt of the screen, and XKEYBOARD's opcode.
    ScreenLayout layout_;
    std::uint8_t xkb_major_ = 0;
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
