// One viewer run in a window on a private sway, for the Wayland window
// tests: the compositor, a keyboard held in its seat, the viewer, and the
// checks of what the window shows and how the run ends.
#pragma once

#include <gtest/gtest.h>

#include "tests/window/wayland_harness.h"

namespace wayland_harness {

using namespace std::chrono_literals;
using window_harness::Bytes;
using window_harness::Clock;
using window_harness::EXIT_WAIT;
using window_harness::WINDOW_WAIT;

// One viewer run in a window on a private sway.
struct SwayRun {
    SwayRun(int width, int height, int scale, const Bytes& file, bool keyboard = true)
        : SwayRun({{width, height, scale}}, 1, file, keyboard)
    {
    }
    // On outputs side by side, output `focused` (from 1) focused.
    SwayRun(const std::vector<SwayOutput>& outputs, int focused, const Bytes& file, bool keyboard = true)
        : sway(outputs)
    {
        if (!sway.failure().empty()) return;
        if (keyboard) sway.hold_keyboard();
        sway.message({"focus", "output", "HEADLESS-" + std::to_string(focused)});
        path = write_temp_file("picture.gif", file);
        viewer.emplace(std::vector<std::string>{TGVIEW_BINARY, path}, sway.environment(true));
    }
    // The window once mapped and drawn at some size.
    Rect wait_for_window()
    {
        const auto end = Clock::now() + WINDOW_WAIT;
        for (;;) {
            if (const std::optional<Rect> rect = sway.window(); rect && rect->width > 0) return *rect;
            if (!viewer->running() || Clock::now() > end)
                throw std::runtime_error("no window from the viewer: " + viewer->describe());
            std::this_thread::sleep_for(20ms);
        }
    }
    // Captures until the window, width x height in surface units at the
    // top left of output `output` (from 1; its left edge at `left` in the
    // layout), shows the expected picture at `scale` pixels a unit.
    void expect_shows(const Expected& expected, int width, int height, int scale, bool exact, int output = 1,
                      int left = 0)
    {
        std::string last;
        const auto end = Clock::now() + 5s;
        do {
            const Rect rect = wait_for_window();
            if (rect.width != width || rect.height != height || rect.x != left) {
                last = "window is " + std::to_string(rect.width) + "x" + std::to_string(rect.height) + " at x " +
                       std::to_string(rect.x) + ", not " + std::to_string(width) + "x" + std::to_string(height) +
                       " at x " + std::to_string(left) + "\n";
            } else {
                const Rect pixels{(rect.x - left) * scale, rect.y * scale, rect.width * scale, rect.height * scale};
                last = differences(sway.capture("HEADLESS-" + std::to_string(output)), pixels, expected, exact);
            }
            if (last.empty()) return;
            std::this_thread::sleep_for(50ms);
        } while (Clock::now() < end);
        ADD_FAILURE() << last;
    }
    void expect_exit(int status)
    {
        ASSERT_TRUE(viewer->wait(EXIT_WAIT)) << viewer->describe();
        EXPECT_TRUE(viewer->exited_with(status)) << viewer->describe();
    }

    Sway sway;
    std::string path;
    std::optional<Child> viewer;
};

#define START_OR_SKIP(run) \
    if (!(run).sway.failure().empty()) GTEST_SKIP() << (run).sway.failure()

}  // namespace wayland_harness
