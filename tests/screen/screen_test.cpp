// The displays' shared parts.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <vector>

#include <unistd.h>

#include "screen/screen.h"

namespace {

TEST(ScreenColours, SixBitsWidenedAndHigherBitsDropped)
{
    const struct {
        int six_bits;
        std::uint8_t eight_bits;
    } cases[] = {{0, 0}, {1, 4}, {16, 65}, {62, 251}, {63, 255}, {64, 0}, {64 + 63, 255}, {-1, 255}};
    for (const auto& c : cases) {
        const Rgb colour = dac_colour(c.six_bits, c.six_bits, c.six_bits);
        EXPECT_EQ(colour.red, c.eight_bits) << c.six_bits;
        EXPECT_EQ(colour.green, c.eight_bits) << c.six_bits;
        EXPECT_EQ(colour.blue, c.eight_bits) << c.six_bits;
    }
    Colours colours{};
    set_dac_entry(colours, 7, 63, 0, 1);
    set_dac_entry(colours, 256, 63, 63, 63);
    set_dac_entry(colours, -1, 63, 63, 63);
    EXPECT_EQ(colours[7].red, 255);
    EXPECT_EQ(colours[7].blue, 4);
    EXPECT_EQ(colours[255].red, 0);
    EXPECT_EQ(colours[0].red, 0);
}

TEST(ScreenFit, EachRoundingAtKnownSizes)
{
    const struct {
        int width, height;
        FitRounding rounding;
        PictureArea area;
    } cases[] = {
        {1600, 1200, FitRounding::DOWN, {0, 0, 1600, 1200}},
        {1920, 1080, FitRounding::DOWN, {240, 0, 1440, 1080}},  // wide: bars left and right
        {1024, 1000, FitRounding::DOWN, {0, 116, 1024, 768}},   // tall: bars above and below
        // The width decides and 3/4 of it is not whole: 750.75 and 751.5
        // are cut to 750 and 751, the heights that stay inside 4:3.
        {1001, 1000, FitRounding::DOWN, {0, 125, 1001, 750}},
        {1002, 1000, FitRounding::DOWN, {0, 124, 1002, 751}},
        // The height decides: 4/3 of 751 (1001.3) and of 752 (1002.7) cut
        // to whole pixels, and the height then taken from that width.
        {2000, 751, FitRounding::DOWN, {499, 0, 1001, 750}},
        {2000, 752, FitRounding::DOWN, {499, 0, 1002, 751}},
        {3, 2, FitRounding::DOWN, {0, 0, 2, 1}},
        {1280, 800, FitRounding::DOWN, {107, 0, 1066, 799}},
        {1280, 800, FitRounding::NEAREST, {106, 0, 1067, 800}},
        {641, 1000, FitRounding::DOWN, {0, 260, 641, 480}},
        {641, 1000, FitRounding::NEAREST, {0, 259, 641, 481}},
        {2, 10, FitRounding::NEAREST, {0, 4, 2, 2}},
        {10, 0, FitRounding::NEAREST, {5, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const PictureArea area = four_by_three_in(c.width, c.height, c.rounding);
        EXPECT_EQ(area.x, c.area.x) << c.width << "x" << c.height;
        EXPECT_EQ(area.y, c.area.y) << c.width << "x" << c.height;
        EXPECT_EQ(area.width, c.area.width) << c.width << "x" << c.height;
        EXPECT_EQ(area.height, c.area.height) << c.width << "x" << c.height;
    }
}

// The nearest fit is what a fit in real numbers gives once each side is
// rounded (halves up), for every area up to a screen's size in one axis.
TEST(ScreenFit, NearestIsTheRealFitRounded)
{
    for (int width = 1; width <= 700; ++width)
        for (int height = 1; height <= 700; height += 7) {
            int expected_width = width;
            int expected_height = static_cast<int>(std::lround(width * 3.0 / 4.0));
            if (width * 3.0 / 4.0 > height) {
                expected_height = height;
                expected_width = static_cast<int>(std::lround(height * 4.0 / 3.0));
            }
            const PictureArea area = four_by_three_in(width, height, FitRounding::NEAREST);
            ASSERT_EQ(area.width, expected_width) << width << "x" << height;
            ASSERT_EQ(area.height, expected_height) << width << "x" << height;
        }
}

// A frame whose pixel (x, y) has palette index (x + 3 y) % 256, in colours
// that tell the indices apart.
struct Pattern {
    FrameBuffer frame{};
    Colours colours{};
    Pattern()
    {
        for (int y = 0; y < FRAME_HEIGHT; ++y)
            for (int x = 0; x < FRAME_WIDTH; ++x)
                frame.pixels[static_cast<std::size_t>(y * FRAME_WIDTH + x)] =
                    static_cast<std::uint8_t>((x + 3 * y) % 256);
        for (int i = 0; i < PALETTE_SIZE; ++i)
            colours[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                                    static_cast<std::uint8_t>(i * 7)};
    }
    std::uint32_t value(int x, int y) const
    {
        const Rgb& c = colours[frame.pixels[static_cast<std::size_t>(y * FRAME_WIDTH + x)]];
        return static_cast<std::uint32_t>(c.red) << 16 | static_cast<std::uint32_t>(c.green) << 8 | c.blue;
    }
};

std::vector<std::uint32_t> draw_whole(const PictureDrawing& drawing, int stride)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(stride * drawing.height()), 0xdeadbeef);
    drawing.draw_rows(pixels.data(), stride, 0, drawing.height());
    return pixels;
}

// Exact blocks where whole scales fill the area: 5x6 at 1600x1200, centred
// between black bars on a wider screen, and the same drawn a strip at a time.
TEST(ScreenPicture, ExactBlocksBetweenBlackBars)
{
    const Pattern pattern;
    const struct {
        int width, height, left, top;
    } cases[] = {{1600, 1200, 0, 0}, {1920, 1200, 160, 0}, {1600, 1211, 0, 5}};
    for (const auto& c : cases) {
        const PictureDrawing drawing(c.width, c.height, pattern.frame, pattern.colours);
        const int stride = c.width + 3;
        const std::vector<std::uint32_t> pixels = draw_whole(drawing, stride);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const int fx = (x - c.left) / 5, fy = (y - c.top) / 6;
                const bool inside = x >= c.left && fx < FRAME_WIDTH && y >= c.top && fy < FRAME_HEIGHT;
                const std::uint32_t expected = inside ? pattern.value(fx, fy) : 0u;
                ASSERT_EQ(pixels[static_cast<std::size_t>(y * stride + x)], expected)
                    << c.width << "x" << c.height << " at " << x << "," << y;
            }
        std::vector<std::uint32_t> strips(pixels.size(), 0xdeadbeef);
        for (int y = 0; y < c.height; y += 7)
            drawing.draw_rows(strips.data() + y * stride, stride, y, std::min(7, c.height - y));
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(strips[static_cast<std::size_t>(y * stride + x)],
                          pixels[static_cast<std::size_t>(y * stride + x)]);
    }
}

// The smooth step at a console's usual size: a single-colour frame stays
// that colour everywhere in the picture, and the bars are black.
TEST(ScreenPicture, SmoothStepKeepsAPlainColourAndBlackBars)
{
    FrameBuffer frame{};
    Colours colours{};
    colours[0] = {12, 200, 97};
    const PictureDrawing drawing(1280, 800, frame, colours);
    const std::vector<std::uint32_t> pixels = draw_whole(drawing, 1280);
    const PictureArea area = four_by_three_in(1280, 800);
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 1280; ++x) {
            const bool inside = x >= area.x && x < area.x + area.width && y < area.height;
            ASSERT_EQ(pixels[static_cast<std::size_t>(y * 1280 + x)], inside ? 0x0cc861u : 0u) << x << "," << y;
        }
}

// A signal held off outside the wait ends the next wait at once, however
// early it came, and is taken once.
TEST(ScreenSignals, HeldSignalEndsTheNextWait)
{
    SignalGuard guard({SIGUSR1}, SignalDelivery::IN_WAIT_ONLY);
    raise(SIGUSR1);
    EXPECT_FALSE(SignalGuard::take(SIGUSR1));
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    pollfd entry{pipe_ends[0], POLLIN, 0};
    EXPECT_EQ(guard.wait(&entry, 1, 5000), -1);
    EXPECT_TRUE(SignalGuard::take(SIGUSR1));
    EXPECT_FALSE(SignalGuard::take(SIGUSR1));
    EXPECT_EQ(SignalGuard::pending(), 0);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

// An ending signal is kept until the guard is released, then ends the
// process as it would have; a crash runs the restore first.
TEST(ScreenSignalsDeathTest, EndingSignalDeliveredOnRelease)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SignalGuard guard;
            raise(SIGTERM);
            if (SignalGuard::pending() != SIGTERM) _exit(3);
            if (write(2, "noted\n", 6) != 6) _exit(4);
            guard.release();
            _exit(5);
        },
        testing::KilledBySignal(SIGTERM), "noted");
    EXPECT_EXIT(
        {
            SignalGuard guard({}, SignalDelivery::IN_WAIT_ONLY);
            guard.restore_on_crash([] {
                if (write(2, "restored\n", 9) != 9) _exit(4);
            });
            raise(SIGSEGV);
            _exit(5);
        },
        testing::KilledBySignal(SIGSEGV), "restored");
}

}  // namespace
