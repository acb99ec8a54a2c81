// Differential test: for files written by other encoders and by our own
// writer, our frame and palette are exactly what giflib composes.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/peers.h"
#include "tests/support/gif_writer.h"
#include "tests/support/run_gif.h"

namespace {

using gif_writer::Bytes;

// A path that cannot be opened gives an empty result instead of an error.
Bytes read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take the bytes as they are, where formatted reads would skip
    // whitespace.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first place where two frames differ, as "(x, y): ours vs giflib's".
std::string first_difference(const FrameBuffer& ours, const FrameBuffer& theirs)
{
    // Only our range bounds the walk, so giflib's frame must hold at least as many pixels.
    const auto at = std::mismatch(ours.pixels.begin(), ours.pixels.end(), theirs.pixels.begin());
    if (at.first == ours.pixels.end()) return "none";
    // Pixels lie row by row: at a width of 320, offset 645 is x 5, y 2.
    const auto offset = at.first - ours.pixels.begin();
    return "(" + std::to_string(offset % FRAME_WIDTH) + ", " + std::to_string(offset / FRAME_WIDTH) +
           "): " + std::to_string(*at.first) + " vs " + std::to_string(*at.second);
}

// A failed ASSERT leaves only this helper, so a caller's loop goes on to its next picture. giflib
// decodes first, so a file it rejects is reported with its own error before our reader runs.
void expect_same_picture(const Bytes& file)
{
    const peers::GiflibPicture expected = peers::giflib_picture(file);
    ASSERT_TRUE(expected.ok) << expected.error;
    const GifRun run = run_read_gif(file);
    ASSERT_FALSE(run.ended) << "status " << run.status << ", output:\n" << run.output;
    ASSERT_TRUE(run.shown);
    // The message is built only on failure and names one pixel. As an EXPECT, it still lets the
    // palette checks run.
    EXPECT_TRUE(run.frame.pixels == expected.frame.pixels)
        << "first difference at " << first_difference(run.frame, expected.frame);
    EXPECT_TRUE(run.palette.red == expected.palette.red);
    EXPECT_TRUE(run.palette.green == expected.palette.green);
    EXPECT_TRUE(run.palette.blue == expected.palette.blue);
}

// Returns bare file names, sorted because directory iteration has no specified order. A missing
// directory throws.
std::vector<std::string> corpus_files()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(TGVIEW_CORPUS_DIR))
        if (entry.path().extension() == ".gif") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class CorpusFile : public testing::TestWithParam<std::string> {};

TEST_P(CorpusFile, FrameAndPaletteEqualGiflibs)
{
    expect_same_picture(read_file(std::filesystem::path(TGVIEW_CORPUS_DIR) / GetParam()));
}

// The list is read when tests are registered, before any of them runs. Test names allow no dashes,
// so photo-a.gif becomes photo_a; two files that differ only in dash and underscore would clash.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFile, testing::ValuesIn(corpus_files()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = std::filesystem::path(info.param).stem().string();
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The parameterised tests cover only the files found, so this one fails when a whole group is
// absent. The rfind from position 0 is a prefix test.
TEST(Corpus, HasEveryGroup)
{
    const std::vector<std::string> names = corpus_files();
    for (const char* group : {"photo-", "gradient-", "text-", "noise-", "interlaced-", "small-", "several-"})
        EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                                [&](const std::string& n) { return n.rfind(group, 0) == 0; }))
            << group;
}

// Random pictures from our writer: runs of a few colours, so that the
// strings grow long, and noise, so that the table fills and clears.
gif_writer::Bytes random_pixels(std::mt19937& random, int count, int colours, int run_length)
{
    gif_writer::Bytes pixels;
    std::uniform_int_distribution<int> colour(0, colours - 1);
    std::uniform_int_distribution<int> run(1, run_length);
    while (static_cast<int>(pixels.size()) < count) {
        const auto value = static_cast<std::uint8_t>(colour(random));
        // The last run is cut so that exactly count pixels come back. Neighbouring runs may draw
        // the same colour and join into a longer one.
        for (int n = run(random); n > 0 && static_cast<int>(pixels.size()) < count; --n) pixels.push_back(value);
    }
    return pixels;
}

TEST(WriterPictures, FrameAndPaletteEqualGiflibs)
{
    // The fixed seed repeats the same pictures on each run with a given standard library.
    std::mt19937 random(20240611);
    for (int picture = 0; picture < 6; ++picture) {
        SCOPED_TRACE("picture " + std::to_string(picture));
        gif_writer::GifBuilder builder(320, 200);
        builder.global_map(gif_writer::test_palette(256, static_cast<std::uint32_t>(picture)));
        const int images = 1 + picture;
        for (int i = 0; i < images; ++i) {
            gif_writer::Image image;
            // Cycles through 1 to 8 bits: picture 5, image 5 gives 1 + 10 % 8 = 3.
            const int bits = 1 + (picture + i) % 8;
            image.width = std::uniform_int_distribution<int>(1, 320)(random);
            image.height = std::uniform_int_distribution<int>(1, 200)(random);
            // Drawn after the size, so the image stays on the screen: a width of 300 leaves 0 to
            // 20.
            image.left = std::uniform_int_distribution<int>(0, 320 - image.width)(random);
            image.top = std::uniform_int_distribution<int>(0, 200 - image.height)(random);
            image.interlaced = (i % 2) == 1;
            // The first image uses the global map, whose 256 entries cover its indexes at any
            // depth.
            if (i > 0) image.local_map = gif_writer::test_palette(1 << bits, static_cast<std::uint32_t>(100 + i));
            image.root_size = gif_writer::root_size_for_bits(bits);
            // Stays within 1 to 255, the limit of a GIF data sub-block: images 0, 1 and 2 get 255,
            // 37 and 74.
            image.block_size = static_cast<std::size_t>(1 + (37 * i + 254) % 255);
            // Images 0 and 3 are noise, with runs of one pixel; the others have runs of up to 40.
            image.pixels = random_pixels(random, image.width * image.height, 1 << bits, i % 3 == 0 ? 1 : 40);
            builder.image(image);
        }
        expect_same_picture(builder.trailer().bytes());
    }
}

}  // namespace
