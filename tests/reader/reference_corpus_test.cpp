// read_gif against the reference reader over the corpus made by other
// encoders (ImageMagick, gifsicle): each file must end alike, with the same
// frame and palette, and each image's data must decode alike through both
// decoders, with the bounded fallback forced and not.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/reference/differential.h"

namespace {

TEST(ReferenceCorpus, EveryFileReadsAlike)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(TGVIEW_CORPUS_DIR))
        if (entry.path().extension() == ".gif") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "no corpus in " << TGVIEW_CORPUS_DIR;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        const reference::Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(reference::picture_difference(file), "") << path.filename();
    }
}

}  // namespace
