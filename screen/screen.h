// What every display that draws pixels shares, below the window, the
// console and the terminal:
//
// - the palette as the DAC holds it, widened to 8 bits by one rule;
// - the 4:3 picture area within a screen or a window;
// - the 320x200 frame drawn at 4:3 between black bars into rows of 32-bit
//   pixels (0x00RRGGBB). Where whole scales fill the picture area (5x6 at
//   1600x1200) each frame pixel is an exact block; elsewhere the frame is
//   upscaled by the smallest whole scales that reach the area and brought
//   down to it in one smooth (bilinear) step, computed straight from the
//   frame, so that no upscaled copy is held. Rows can be drawn a strip at
//   a time, so that a screen of any size needs no more memory than one;
// - a library loaded while the program runs, only for the display it serves;
// - the signals taken over while a display is up, and the terminal's
//   settings for reading single keys.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <poll.h>
#include <termios.h>

#include "core/core.h"

// One colour, 8 bits a component.
struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};
// The frame's 256 colours.
using Colours = std::array<Rgb, PALETTE_SIZE>;

// A DAC entry as the VGA shows it: each component's 6 bits (higher ones
// dropped, as the DAC drops them) widened to 8.
Rgb dac_colour(int red, int green, int blue);
// Entry `index` of `colours` set so; an index outside the palette is
// ignored, as the DAC ignores it.
void set_dac_entry(Colours& colours, int index, int red, int green, int blue);

// A rectangle in pixels.
struct PictureArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// How a 4:3 side is brought to whole pixels: DOWN truncates (the width
// first, the height from it), NEAREST rounds each side to the nearest
// pixel, a half up.
enum class FitRounding { DOWN, NEAREST };

// The 4:3 picture area, as large as fits, centred in a width x height area.
PictureArea four_by_three_in(int width, int height, FitRounding rounding = FitRounding::DOWN);

// The frame in its colours, drawn over a screen or window of width x
// height pixels. The frame and the colours must stay in place while it draws.
class PictureDrawing {
public:
    PictureDrawing(int width, int height, const FrameBuffer& frame, const Colours& colours);

    int width() const { return width_; }
    int height() const { return height_; }

    // Writes rows first_row to first_row + count - 1 to `out`, row
    // first_row at out[0], each row `stride` pixels (at least width())
    // after the one before.
    void draw_rows(std::uint32_t* out, int stride, int first_row, int count) const;

private:
    // One axis of the smooth step: for each target place, the frame places
    // of the two upscaled pixels its centre lies between and the second's
    // weight in 256ths.
    struct Taps {
        std::vector<int> first, second, weight;
    };
    static Taps taps(int target_size, int frame_size, int scale);

    void draw_picture_row(std::uint32_t* out, int y) const;

    int width_, height_;
    const FrameBuffer& frame_;
    const Colours& colours_;
    // The picture area within the screen.
    PictureArea area_;
    // The frame's colours as pixel values.
    std::array<std::uint32_t, PALETTE_SIZE> values_{};
    // Whether each frame pixel is an exact block of across x down pixels.
    bool blocks_ = false;
    int across_ = 1, down_ = 1;
    // The smooth step's taps, columns and rows (empty for blocks).
    Taps columns_, rows_;
};

// A shared library that a display loads while the program runs, and only
// when it is used. The first load() opens it and hands it to `find_all`,
// which finds every function the display needs; the library stays loaded
// until the process ends once they all were found, else it is closed.
// Either way it is not tried again. Nothing is printed.
class DisplayLibrary {
public:
    explicit constexpr DisplayLibrary(const char* name) : name_(name) {}
    bool load(bool (*find_all)(void* handle));

private:
    const char* name_;  // as its package installs it, with its major version
    bool tried_ = false;
    bool loaded_ = false;
};

// When the signals a display notes reach the program.
enum class SignalDelivery {
    ANY_TIME,      // at once: a wait for events ends with EINTR
    IN_WAIT_ONLY,  // held off but while wait() waits, so that none is missed
};

// The signals that end the program (SIGINT, SIGTERM, SIGHUP) noted while
// a display is up, so that the display
// is given back before the program ends as the signal would have; SIGPIPE
// ignored, so that a write to a lost connection fails and is seen. The
// `extra` signals are noted too, for the display to take one at a time.
// Signals the program was started with ignored stay ignored. One guard at
// a time.
class SignalGuard {
public:
    explicit SignalGuard(std::initializer_list<int> extra = {},
                         SignalDelivery delivery = SignalDelivery::ANY_TIME);
    ~SignalGuard() { release(); }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

    // The ending signal that arrived, or 0.
    static int pending();
    // Whether `signal` (one of the extra ones) arrived since last taken.
    static bool take(int signal);
    // poll() over `handles`, the noted signals let in meanwhile; -1 with
    // EINTR where one arrived.
    int wait(pollfd* handles, nfds_t count, int milliseconds) const;
    // Stops the process as SIGTSTP would have; returns once it is continued.
    void stop_process() const;
    // `restore` run by a crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
    // SIGABRT, SIGSYS, SIGQUIT, SIGTRAP) before the process ends as the signal would have: it
    // must be async-signal-safe. The handlers go with release().
    void restore_on_crash(void (*restore)());
    // Gives the signals back; an ending one that arrived meanwhile is
    // delivered now, and where its handler returns the program ends as its
    // default would.
    void release();

private:
    bool held_ = true;  // the signals are still taken over
    SignalDelivery delivery_;
    sigset_t previous_mask_{};  // the mask before IN_WAIT_ONLY held them off
};

// Every signal blocked in the calling thread while the object lives, so
// that the threads it starts meanwhile take none: the signals a display
// notes reach the thread that waits for them.
class SignalsBlocked {
public:
    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t saved_;  // the mask before
};

// A terminal's settings for reading single keys: raw and non-echoing,
// with the interrupt, quit and stop keys still raising their signals.
termios key_settings(const termios& saved);
