// The window's picture area in-process: the largest 4:3 rectangle that
// fits, centred. Where a side is not a whole number of the other's 4:3
// share, the area is the whole pixels inside 4:3, never a pixel over.
#include <gtest/gtest.h>

#include "window/picture.h"

namespace {

struct AreaCase {
    int width;
    int height;
    PictureArea want;
};

TEST(PictureArea, LargestFourByThreeCentred)
{
    const AreaCase cases[] = {
        {1600, 1200, {0, 0, 1600, 1200}},
        {1920, 1080, {240, 0, 1440, 1080}},  // wide: bars left and right
        {1024, 1000, {0, 116, 1024, 768}},   // tall: bars above and below
        // The width decides and 3/4 of it is not whole: 750.75 and 751.5
        // are cut to 750 and 751, the heights that stay inside 4:3.
        {1001, 1000, {0, 125, 1001, 750}},
        {1002, 1000, {0, 124, 1002, 751}},
        // The height decides: 4/3 of 751 (1001.3) and of 752 (1002.7) cut
        // to whole pixels, and the height then taken from that width.
        {2000, 751, {499, 0, 1001, 750}},
        {2000, 752, {499, 0, 1002, 751}},
        {3, 2, {0, 0, 2, 1}},
    };
    for (const AreaCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const PictureArea area = four_by_three_in(c.width, c.height);
        EXPECT_EQ(area.x, c.want.x);
        EXPECT_EQ(area.y, c.want.y);
        EXPECT_EQ(area.width, c.want.width);
        EXPECT_EQ(area.height, c.want.height);
    }
}

}  // namespace
