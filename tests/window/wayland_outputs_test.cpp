// The built program in a Wayland window on two of sway's headless outputs
// side by side: the window takes the size of the output it is on.
#include <gtest/gtest.h>

#include "tests/window/wayland_run.h"

namespace {

using namespace window_harness;
using namespace wayland_harness;

// Two outputs side by side, one focused as the viewer starts (its window
// opens there), the window then moved to the other or not: on the output
// it ends on, the window takes the size that output gives, in its pixels.
struct OutputsCase {
    const char* name;
    SwayOutput first, second;
    int focused;   // 1 or 2
    int moved_to;  // 0: not moved
    int width, height;  // the window on the output it ends on, in surface units
    bool exact;
};

void PrintTo(const OutputsCase& c, std::ostream* out)
{
    *out << c.name;
}

class WaylandOutputs : public testing::TestWithParam<OutputsCase> {};

TEST_P(WaylandOutputs, TheWindowFitsTheOutputItIsOn)
{
    const OutputsCase& c = GetParam();
    const Fixture fixture = full_interlaced_local_map();
    SwayRun run({c.first, c.second}, c.focused, fixture.file);
    START_OR_SKIP(run);
    run.wait_for_window();
    int on = c.focused;
    if (c.moved_to != 0) {
        on = c.moved_to;
        run.sway.message({"[app_id=tgview]", "move", "to", "output", "HEADLESS-" + std::to_string(on) + ",", "move",
                          "position", "0", "0,", "focus"});
    }
    const SwayOutput& output = on == 1 ? c.first : c.second;
    const int left = on == 1 ? 0 : c.first.width / c.first.scale;
    run.expect_shows(fixture.expected, c.width, c.height, output.scale, c.exact, on, left);
    run.sway.type({"a"});
    run.expect_exit(0);
}

constexpr SwayOutput LARGE{1920, 1600, 1}, SMALL{1024, 768, 1}, LARGE_AT_TWO{1920, 1600, 2};

INSTANTIATE_TEST_SUITE_P(
    Cases, WaylandOutputs,
    testing::Values(
        // Outputs of different sizes, either one listed first and either
        // one focused: 1600x1200 exact on the large one, 1024x768 on the
        // small one.
        OutputsCase{"LargeListedFirstAndFocused", LARGE, SMALL, 1, 0, 1600, 1200, true},
        OutputsCase{"SmallFocusedLargeListedFirst", LARGE, SMALL, 2, 0, 1024, 768, false},
        OutputsCase{"LargeFocusedSmallListedFirst", SMALL, LARGE, 2, 0, 1600, 1200, true},
        // Outputs of scale 2 and 1: 800x600 units in a buffer of scale 2
        // on the one, 1600x1200 at scale 1 on the other, exact on both.
        OutputsCase{"ScaleTwoListedFirstAndFocused", LARGE_AT_TWO, LARGE, 1, 0, 800, 600, true},
        OutputsCase{"ScaleOneFocusedScaleTwoListedFirst", LARGE_AT_TWO, LARGE, 2, 0, 1600, 1200, true},
        // Moved to an output of another size or scale: chosen again there.
        OutputsCase{"MovedToASmallerOutput", LARGE, SMALL, 1, 2, 1024, 768, false},
        OutputsCase{"MovedToAnOutputOfScaleTwo", LARGE, LARGE_AT_TWO, 1, 2, 800, 600, true},
        OutputsCase{"MovedToAnOutputOfScaleOne", LARGE_AT_TWO, LARGE, 1, 2, 1600, 1200, true}),
    [](const testing::TestParamInfo<OutputsCase>& info) { return std::string(info.param.name); });

}  // namespace
