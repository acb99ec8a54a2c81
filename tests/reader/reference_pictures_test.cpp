// read_gif against the reference reader over whole files: random pictures
// from the test writer, every file of gdk-pixbuf's GIF test suite, and
// pictures cut at every offset. Each must end alike (refused, or shown with
// the same frame and palette), and each image's data must decode alike
// through both decoders.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/conformance/suite_files.h"
#include "tests/reference/differential.h"
#include "tests/reference/random_pictures.h"

namespace {

constexpr int PICTURES_PER_RUN = 1000;

class RandomPictures : public testing::TestWithParam<int> {};

TEST_P(RandomPictures, ReadAlike)
{
    const std::optional<std::uint32_t> given = random_pictures::picture_seed(GetParam());
    if (!given) GTEST_SKIP() << random_pictures::NO_SEED;
    const std::uint32_t seed = *given;
    std::mt19937 random(seed);
    for (int n = 0; n < PICTURES_PER_RUN; ++n) {
        const random_pictures::Picture picture = random_pictures::random_picture(random);
        ASSERT_EQ(reference::picture_difference(picture.file), "")
            << "picture " << n << " (" << picture.recipe << "); rerun with TGVIEW_ROUND_TRIP_SEED=" << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomPictures, testing::Range(0, random_pictures::SEED_COUNT));

TEST(ReferencePictures, SuiteFilesReadAlike)
{
    const auto names = suite::gif_names(TGVIEW_GIF_SUITE_DIR);
    ASSERT_TRUE(names) << "the GIF test suite " << TGVIEW_GIF_SUITE_DIR << " cannot be listed";
    ASSERT_FALSE(names->empty());
    for (const std::string& name : *names) {
        const auto file = suite::read_file(std::string(TGVIEW_GIF_SUITE_DIR) + "/" + name + ".gif");
        ASSERT_TRUE(file) << name;
        EXPECT_EQ(reference::picture_difference(*file), "") << name << ".gif";
    }
}

// Small pictures of several images, cut after every byte: the end of file
// meets the reader in every part of the file, before, inside and after
// each image's data.
TEST(ReferencePictures, CutPicturesReadAlike)
{
    std::mt19937 random(20261224);
    for (int n = 0; n < 6; ++n) {
        random_pictures::Picture picture;
        do picture = random_pictures::random_picture(random);
        while (picture.file.size() > 3000);
        for (std::size_t size = 0; size < picture.file.size(); ++size) {
            const reference::Bytes cut(picture.file.begin(), picture.file.begin() + static_cast<long>(size));
            ASSERT_EQ(reference::picture_difference(cut), "")
                << "picture " << n << " (" << picture.recipe << ") cut to " << size << " of "
                << picture.file.size() << " bytes";
        }
    }
}

}  // namespace
