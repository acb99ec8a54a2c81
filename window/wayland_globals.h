// The connection to a Wayland compositor and the globals the window uses:
// the compositor's surfaces, shared-memory buffers, desktop windows and
// their decorations, the outputs' modes and scales and the seats'
// keyboards, kept up to date as the compositor's events arrive.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "window/wayland_library.h"

// An output (a monitor) as it last said it is.
struct WaylandOutput {
    wl_output* output = nullptr;
    // The global's name in the registry.
    std::uint32_t name = 0;
    // Its current mode in pixels (0 until told) and its scale.
    int mode_width = 0, mode_height = 0;
    int scale = 1;
    // While the window's surface is on it, when it came there (the count
    // of the surface's entries then); 0 while it is not.
    unsigned entered = 0;
};

// A seat (a person's set of input devices) and its keyboard, while it has one.
struct WaylandSeat {
    wl_seat* seat = nullptr;
    std::uint32_t name = 0;
    wl_keyboard* keyboard = nullptr;
};

class WaylandConnection {
public:
    // Connects to the compositor that WAYLAND_DISPLAY names and learns its
    // globals within about a second; nullptr where none is there, where it
    // does not answer in time or offers no desktop windows (said in a
    // message for the last two).
    static std::unique_ptr<WaylandConnection> open();
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    // Sends what was asked, waits at most timeout_ms for the compositor's
    // events and handles those that came. False where the connection is
    // lost: closed, failed or ended by a protocol error.
    bool dispatch(int timeout_ms);

    // Whether any seat has a keyboard.
    bool has_keyboard() const;
    // Whether a key other than a lone modifier was pressed in the window.
    bool key_struck() const { return key_struck_; }
    // The output with this proxy, or nullptr.
    WaylandOutput* output_of(const wl_output* output);

    wl_display* const display;
    // The globals bound (nullptr where not offered): surfaces, shared
    // memory, desktop windows.
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wm_base = nullptr;
    // The compositor's offer to draw the window's decorations, where made.
    zxdg_decoration_manager_v1* decorations = nullptr;
    std::vector<std::unique_ptr<WaylandOutput>> outputs;
    std::vector<std::unique_ptr<WaylandSeat>> seats;

private:
    explicit WaylandConnection(wl_display* display) : display(display) {}
    // Sends a sync and handles events until its answer, or until the deadline.
    bool round_trip(std::chrono::steady_clock::time_point deadline);

    friend struct WaylandListeners;
    wl_registry* registry_ = nullptr;
    // Whether a key that ends the display was pressed.
    bool key_struck_ = false;
};
