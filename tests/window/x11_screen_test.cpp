// Where the window goes among the monitors, in-process: the monitor
// holding the focused window, else the pointer, else the primary one, and
// within it its part of the desktop's work area.
#include <gtest/gtest.h>

#include "window/x11_screen.h"

namespace {

struct AreaCase {
    const char* name;
    std::optional<PictureArea> workarea;
    std::optional<ScreenPoint> focus, pointer;
    PictureArea expected;
};

std::string text(const PictureArea& a)
{
    return std::to_string(a.width) + "x" + std::to_string(a.height) + "+" + std::to_string(a.x) + "+" +
           std::to_string(a.y);
}

TEST(UsableArea, TheMonitorOfTheFocusElseThePointerElseThePrimaryWithinTheWorkArea)
{
    // The primary monitor first (on the right), then one left of it, and
    // one below that starts at the left one's foot.
    const std::vector<PictureArea> monitors{{1920, 0, 1600, 1200}, {0, 0, 1920, 1080}, {0, 1080, 1024, 768}};
    const AreaCase cases[] = {
        {"nothing known: the primary", {}, {}, {}, {1920, 0, 1600, 1200}},
        {"the pointer's", {}, {}, ScreenPoint{10, 10}, {0, 0, 1920, 1080}},
        {"the focus before the pointer", {}, ScreenPoint{10, 1100}, ScreenPoint{10, 10}, {0, 1080, 1024, 768}},
        {"a focus on no monitor: the pointer's", {}, ScreenPoint{-50, 5}, ScreenPoint{2000, 5}, {1920, 0, 1600, 1200}},
        {"the last pixel of a monitor is in it", {}, {}, ScreenPoint{1919, 1079}, {0, 0, 1920, 1080}},
        {"one past it is in the next", {}, {}, ScreenPoint{1920, 1079}, {1920, 0, 1600, 1200}},
        {"a panel along the foot of the tall one",
         PictureArea{0, 0, 3520, 1160}, {}, ScreenPoint{2000, 5}, {1920, 0, 1600, 1160}},
        {"a panel along the top", PictureArea{0, 30, 3520, 1818}, {}, ScreenPoint{10, 10}, {0, 30, 1920, 1050}},
        {"a work area that misses the monitor leaves it whole",
         PictureArea{1920, 0, 1600, 1200}, {}, ScreenPoint{10, 1100}, {0, 1080, 1024, 768}},
    };
    for (const AreaCase& c : cases) {
        ScreenLayout layout;
        layout.monitors = monitors;
        layout.workarea = c.workarea;
        layout.focus = c.focus;
        layout.pointer = c.pointer;
        EXPECT_EQ(text(usable_area(layout)), text(c.expected)) << c.name;
    }
}

}  // namespace
