// Random pictures encoded by the test writer's LZW encoder and read back:
// every pixel and every palette entry must come back as written.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/reference/random_pictures.h"
#include "tests/support/run_gif.h"

namespace {

constexpr int PICTURES_PER_RUN = 1000;

class RoundTrip : public testing::TestWithParam<int> {};

TEST_P(RoundTrip, RandomPicturesComeBackExactly)
{
    // picture_seed gives no seed for runs other than 0 when TGVIEW_ROUND_TRIP_SEED is set, so
    // those runs skip and do not count as failures.
    const std::optional<std::uint32_t> given = random_pictures::picture_seed(GetParam());
    if (!given) GTEST_SKIP() << random_pictures::NO_SEED;
    const std::uint32_t seed = *given;
    // One generator feeds the whole run, so picture n depends on every draw before it: a rerun
    // must begin at picture 0 with the same seed to reach it.
    std::mt19937 random(seed);
    for (int n = 0; n < PICTURES_PER_RUN; ++n) {
        const random_pictures::Picture picture = random_pictures::random_picture(random);
        const GifRun run = run_read_gif(picture.file);
        const std::string context = "picture " + std::to_string(n) + " (" + picture.recipe +
                                    "); rerun with TGVIEW_ROUND_TRIP_SEED=" + std::to_string(seed);
        ASSERT_FALSE(run.ended) << context << "\n" << run.output;
        ASSERT_TRUE(run.shown) << context;
        // The whole frame is compared, so pixels that no image covers must still be 0.
        for (std::size_t i = 0; i < FRAME_SIZE; ++i)
            ASSERT_EQ(run.frame.pixels[i], picture.expected.frame[i])
                << context << ": pixel (" << i % FRAME_WIDTH << ", " << i / FRAME_WIDTH << ")";
        // Entries past the end of a map keep what earlier maps set, or 0: after a global map of 16
        // colours and a local one of 4, entries 4 to 15 are still the global ones.
        for (std::size_t i = 0; i < PALETTE_SIZE; ++i) {
            ASSERT_EQ(run.palette.red[i], picture.expected.palette.red[i]) << context << ": entry " << i;
            ASSERT_EQ(run.palette.green[i], picture.expected.palette.green[i]) << context << ": entry " << i;
            ASSERT_EQ(run.palette.blue[i], picture.expected.palette.blue[i]) << context << ": entry " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RoundTrip, testing::Range(0, random_pictures::SEED_COUNT));

}  // namespace
