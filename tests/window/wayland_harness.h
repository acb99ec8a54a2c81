// The Wayland window tests' harness: private compositors (sway's headless
// backend, weston's headless and X11 backends), the viewer and the Wayland
// tools (swaymsg, wtype, grim) run as child processes, and the captures
// compared with what the frame and its palette should show.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/window/window_harness.h"

namespace wayland_harness {

using window_harness::Capture;
using window_harness::Child;
using window_harness::Expected;

// A rectangle in an output's surface units.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The environment of a client of the compositor whose runtime folder and
// socket these are, with no other display.
std::vector<std::string> client_environment(const std::string& runtime_dir, const std::string& socket,
                                            const std::vector<std::string>& extra = {});

// What the viewer runs with besides: in a sanitizer build, the libraries
// kept loaded and the leak suppressions for those a Wayland window loads.
std::vector<std::string> viewer_extras();

// A fresh runtime folder for a compositor run by `user` (empty: this one).
std::string runtime_folder(const std::string& user);
// A runtime folder of this process's user, removed with what it holds.
struct RuntimeFolder {
    RuntimeFolder() : path(runtime_folder("")) {}
    ~RuntimeFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;
    const std::string path;
};
// The user a compositor that refuses root runs as: this process's own
// where it is not root, else an unprivileged user made for the tests where
// none exists yet. Empty, with `why` set, where none can be had.
std::string compositor_user(std::string& why);
// Waits up to `limit` for a socket named `prefix`... in `folder`; its name.
std::optional<std::string> wait_for_socket(const std::string& folder, const std::string& prefix,
                                           std::chrono::milliseconds limit);

// One of sway's headless outputs: its mode and scale.
struct SwayOutput {
    int width = 0, height = 0, scale = 1;
};

// sway on its headless backend with the pixman renderer, outputs of the
// given modes and scales (HEADLESS-1, HEADLESS-2, ... side by side in that
// order, the first focused), no input devices, the viewer's window
// floating at its output's top left without borders.
class Sway {
public:
    Sway(int width, int height, int scale) : Sway(std::vector<SwayOutput>{{width, height, scale}}) {}
    explicit Sway(const std::vector<SwayOutput>& outputs);
    ~Sway() { stop(); }
    Sway(const Sway&) = delete;
    Sway& operator=(const Sway&) = delete;

    // Why the compositor did not start, or empty where it runs.
    const std::string& failure() const { return failure_; }
    std::vector<std::string> environment(bool viewer = false) const;
    Child& process() { return *server_; }
    void stop();

    // Runs swaymsg with these arguments; its output.
    std::string message(const std::vector<std::string>& arguments) const;
    // Runs wtype with these arguments (keys held in a seat's keyboard).
    void type(const std::vector<std::string>& arguments) const;
    // Starts a keyboard that stays in the seat until the compositor ends
    // (sway's headless backend has none of its own).
    void hold_keyboard();
    // The output (the first where not named) as a capture, in its pixels.
    Capture capture(const std::string& output = "") const;
    // The viewer's window (app id tgview), once it is mapped.
    std::optional<Rect> window() const;
    // The window's title as the compositor shows it.
    std::string window_title() const;

private:
    std::string failure_;
    std::string runtime_;
    std::string socket_;
    std::string ipc_socket_;
    std::optional<Child> server_;
    std::optional<Child> keyboard_;
};

// The centre of every frame pixel against its expected colour and the bars
// against black, in `rect` (in pixels) of the capture; with `exact`, every
// pixel of the picture against its frame pixel's block. The first few
// differences.
std::string differences(const Capture& capture, const Rect& rect, const Expected& expected, bool exact);

// The libraries mapped into a process, one path a line.
std::string mapped_libraries(pid_t pid);

}  // namespace wayland_harness
