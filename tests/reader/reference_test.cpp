// The viewer's decoder against the reference decoder, over code streams:
// a table of exact ones built from readable recipes, random streams of
// valid and corrupt codes, and the recorded fuzzer findings. Each must give
// the same pixels, status and stream position through both, with the
// decoder as it is and with its bounded fallback forced over all data.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/reference/differential.h"
#include "tests/reference/random_pictures.h"
#include "tests/reference/reference_lzw.h"
#include "tests/support/gif_writer.h"

namespace {

using gif_writer::Bytes;
using gif_writer::Code;
using gif_writer::image_data;
using gif_writer::three_bit;

// `codes` after a clear, each as wide as the decoder reads it: root size + 1
// bits after a clear, one more each time an entry fills the width.
std::vector<Code> widths_as_decoded(int root_size, const std::vector<int>& values)
{
    const int clear = 1 << root_size;
    std::vector<Code> codes;
    int width = root_size + 1;
    int next_free = clear + 2;
    bool first = true;
    for (const int value : values) {
        codes.push_back({value, width});
        if (value == clear) {
            width = root_size + 1;
            next_free = clear + 2;
            first = true;
        } else if (first) {
            first = false;
        } else if (next_free < 4096) {
            ++next_free;
            if (next_free == 1 << width && width < 12) ++width;
        }
    }
    return codes;
}

// The case the bounded path must get right: a forward link (a code above
// the next free one) right after the first code, so that the rest runs
// through the bounded path; enough roots after it that the codes widen
// past the first 256 entries; then `unwritten`, an entry never written in
// this decode, becomes a prefix, the next free code walks into it, and so
// does that code once it is in the table.
Bytes forward_link_then_unwritten_entry(int root_size, int roots, int unwritten)
{
    const int clear = 1 << root_size;
    std::vector<int> values = {clear, 1, clear + 3};
    for (int i = 0; i < roots; ++i) values.push_back(i % clear);
    values.push_back(unwritten);
    const int next_free = clear + 2 + 1 + roots + 1;
    values.push_back(next_free);
    values.push_back(next_free);
    values.push_back(clear + 1);
    return image_data(root_size, widths_as_decoded(root_size, values));
}

// The same forward link, then a clear, then codes of the new table that
// reach entries written before the clear.
Bytes forward_link_into_the_table_before_a_clear()
{
    std::vector<int> values = {256, 1};
    for (int i = 0; i < 100; ++i) values.push_back(i % 7);
    values.push_back(256);
    values.push_back(3);
    values.push_back(300);  // forward: entry 258 gets 300 as its prefix's code later
    values.push_back(2);
    values.push_back(259);
    values.push_back(258);
    values.push_back(257);
    return image_data(8, widths_as_decoded(8, values));
}

// Root size 2 without clears: a full table of 4096 entries, then 12-bit
// codes above and at the top of it.
Bytes full_table_then_codes_at_its_top()
{
    std::vector<int> values = {4, 1};
    for (int i = 6; i < 4096; ++i) values.push_back(i);
    for (const int code : {4095, 4094, 3, 4095}) values.push_back(code);
    values.push_back(5);
    return image_data(2, widths_as_decoded(2, values));
}

struct StreamCase {
    const char* name;
    Bytes data;
    int end_status = reference::END_OF_FILE;  // what the source gives past the data
};

// Image data cut or failing after its end code: the decoder must not
// depend on reading ahead of the codes it needs.
std::vector<StreamCase> cut_after_the_end_code()
{
    const std::vector<Code> codes = three_bit({4, 1, 2, 3, 5, 0, 0, 0, 0, 0, 0, 0, 0});
    const Bytes whole = image_data(2, codes, {0x3B});
    Bytes no_terminator = whole;
    no_terminator.resize(whole.size() - 2);
    Bytes short_block = whole;
    short_block.resize(4);  // the end code is in the first two data bytes
    Bytes two_blocks = image_data(2, codes, {}, 2);
    two_blocks.resize(two_blocks.size() - 3);  // in the middle of the last sub-block
    return {
        {"terminator missing after the end code", no_terminator},
        {"last sub-block's length runs past the end", short_block},
        {"cut in a later sub-block", two_blocks},
        {"read failure after the end code", short_block, reference::READ_FAILURE},
        {"read failure where the terminator is wanted", no_terminator, reference::READ_FAILURE},
    };
}

std::vector<StreamCase> stream_cases()
{
    std::vector<int> longest = {4, 0};
    for (int code = 6; code < 4096; ++code) longest.push_back(code);
    for (int i = 0; i < 20; ++i) longest.push_back(4095);

    std::vector<StreamCase> cases = {
        {"clear, root, end", image_data(2, three_bit({4, 1, 5}))},
        {"next free code", image_data(2, three_bit({4, 0, 6, 5}))},
        {"no clear first", image_data(2, three_bit({1, 6, 5}))},
        {"clear then end", image_data(2, three_bit({4, 5, 1, 5}))},
        {"clear then clear", image_data(2, three_bit({4, 4, 2, 5}))},
        {"first code after a clear above the roots", image_data(2, three_bit({4, 7, 6, 1, 5}))},
        {"first code after a clear is the next free code", image_data(2, three_bit({4, 6, 6, 6, 5}))},
        {"a code above the next free code", image_data(2, three_bit({4, 1, 7, 5}))},
        {"root size 9, first code above 255", image_data(9, {{512, 10}, {300, 10}, {514, 10}, {1000, 10}, {513, 10}})},
        {"forward link, codes widening to 9 bits, walk into an unwritten entry",
         forward_link_then_unwritten_entry(2, 260, 500)},
        {"forward link, codes widening to 10 bits, walk into an unwritten entry",
         forward_link_then_unwritten_entry(8, 300, 1000)},
        {"forward link, then a clear, then entries of the earlier table",
         forward_link_into_the_table_before_a_clear()},
        {"full table, then 12-bit codes at its top", full_table_then_codes_at_its_top()},
        {"every string as long as the table allows", image_data(2, widths_as_decoded(2, longest))},
        {"looping chain", image_data(2, {{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {4, 4},
                                         {0, 3}, {7, 3}, {1, 3}, {7, 4}, {5, 4}})},
        {"sub-blocks of one byte", image_data(2, {{4, 3}, {3, 3}, {2, 3}, {1, 3}, {0, 4}, {6, 4}, {5, 4}}, {}, 1)},
        {"no end code: the whole codes received count", image_data(3, {{8, 4}, {1, 4}, {2, 4}, {3, 4}})},
        {"bytes after the end code in their sub-blocks", image_data(2, {{4, 3}, {1, 3}, {5, 3}, {0x2C3B, 16}})},
        {"bytes after the terminator stay", image_data(2, three_bit({4, 1, 5}), {0x3B, 0x2C})},
        {"root size 1", Bytes{1, 1, 0, 0}},
        {"root size 10", Bytes{10, 1, 0, 0}},
        {"no root size byte", Bytes{}},
        {"read failure for the root size byte", Bytes{}, reference::READ_FAILURE},
        {"no sub-blocks", Bytes{2}},
        {"end of file inside a sub-block", Bytes{2, 5, 0x0C}},
        {"end of file where a length byte is wanted", Bytes{2, 1, 0x0C}},
        {"read failure inside a sub-block", Bytes{2, 5, 0x0C}, reference::READ_FAILURE},
        {"end of file inside the codes, whole codes before it", [] {
             Bytes d = image_data(2, three_bit({4, 1, 2, 3, 0, 1, 2, 3, 5}));
             d.resize(d.size() - 2);
             return d;
         }()},
    };
    for (StreamCase& c : cut_after_the_end_code()) cases.push_back(c);
    return cases;
}

// The data as the one image of a file that ends where the data does, in
// an image of 23 x 17 pixels, plain or interlaced.
Bytes as_picture(const Bytes& data, bool interlaced)
{
    gif_writer::Image image;
    image.width = 23;
    image.height = 17;
    image.interlaced = interlaced;
    image.raw_data = true;
    image.data = data;
    return gif_writer::GifBuilder(40, 30).global_map(gif_writer::test_palette(256)).image(image).bytes();
}

TEST(ReferenceDecoder, CodeStreamsDecodeAlike)
{
    for (const StreamCase& c : stream_cases()) {
        EXPECT_EQ(reference::decode_difference(c.data, 0, c.end_status), "") << c.name;
        if (c.end_status != reference::END_OF_FILE) continue;
        for (const bool interlaced : {false, true})
            EXPECT_EQ(reference::picture_difference(as_picture(c.data, interlaced)), "")
                << c.name << (interlaced ? ", interlaced" : "") << ", read as a picture";
    }
}

// The reference itself on the streams whose outcome the contract spells out.
TEST(ReferenceDecoder, FollowsTheContract)
{
    struct Want {
        Bytes data;
        int status;
        Bytes pixels;
    };
    const Want cases[] = {
        {image_data(2, three_bit({4, 0, 6, 5})), reference::OK, {0, 0, 0}},
        {image_data(2, three_bit({1, 6, 5})), reference::OK, {1, 1, 1}},
        {image_data(2, three_bit({4, 5, 1, 5})), reference::OK, {}},
        {image_data(2, three_bit({4, 1, 7, 5})), reference::OK, {1, 1, 1}},
        // Entry 8 gets 14, not yet written, as its prefix; 9 walks into it.
        {image_data(2, {{4, 3}, {1, 3}, {6, 3}, {2, 3}, {14, 4}, {9, 4}, {5, 4}}), reference::OK,
         {1, 1, 1, 2, 2, 2, 0, 0, 2}},
        {image_data(3, {{8, 4}, {1, 4}, {2, 4}, {3, 4}}), reference::OK, {1, 2, 3}},
        {Bytes{2, 5, 0x0C}, reference::END_OF_FILE, {1}},
        {cut_after_the_end_code()[0].data, reference::OK, {1, 2, 3}},
    };
    for (const Want& c : cases) {
        const reference::Decoded have = reference::reference_decode(c.data, 0, reference::END_OF_FILE);
        EXPECT_EQ(have.status, c.status);
        EXPECT_EQ(have.pixels, c.pixels);
    }
    // A looping chain gives at most 4096 pixels for one code.
    const Bytes loop = image_data(2, {{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {4, 4},
                                      {0, 3}, {7, 3}, {1, 3}, {7, 4}, {5, 4}});
    EXPECT_EQ(reference::reference_decode(loop, 0, reference::END_OF_FILE).pixels.size(),
              8u + reference::MAX_STRING);
}

// Random code streams, each code as wide as the decoder reads it: mostly
// codes already in the table, with codes at and above the next free code,
// clears and, rarely, an end code, over every root size.
Bytes random_code_stream(std::mt19937& random)
{
    const int root_size = 2 + static_cast<int>(random() % 8);
    const int clear = 1 << root_size;
    std::vector<int> values;
    int next_free = clear + 2;
    bool after_clear = true;  // the next code adds no entry
    const auto count = 1 + random() % 3000;
    for (unsigned i = 0; i < count; ++i) {
        const auto kind = random() % 100;
        int code;
        if (kind < 1) {
            code = clear;
        } else if (kind < 3) {
            code = next_free + 1 + static_cast<int>(random() % 300);
        } else if (kind < 8) {
            code = next_free;
        } else {
            code = static_cast<int>(random() % static_cast<unsigned>(next_free));
        }
        if (code == clear + 1 && random() % 20 != 0) code = 0;
        values.push_back(std::min(code, 4095));
        if (code == clear) {
            next_free = clear + 2;
            after_clear = true;
        } else if (after_clear) {
            after_clear = false;
        } else {
            next_free = std::min(next_free + 1, 4096);
        }
    }
    std::vector<Code> codes = widths_as_decoded(root_size, values);
    for (Code& code : codes) code.value &= (1 << code.width) - 1;
    const std::size_t block = random() % 4 == 0 ? 1 + random() % 255 : 255;
    return image_data(root_size, codes, {}, block);
}

class RandomCodeStreams : public testing::TestWithParam<int> {};

TEST_P(RandomCodeStreams, DecodeAlike)
{
    const std::optional<std::uint32_t> given = random_pictures::picture_seed(GetParam());
    if (!given) GTEST_SKIP() << random_pictures::NO_SEED;
    const std::uint32_t seed = *given;
    std::mt19937 random(seed);
    for (int n = 0; n < 300; ++n) {
        const Bytes data = random_code_stream(random);
        ASSERT_EQ(reference::decode_difference(data), "")
            << "stream " << n << "; rerun with TGVIEW_ROUND_TRIP_SEED=" << seed;
        ASSERT_EQ(reference::picture_difference(as_picture(data, n % 2 == 1)), "")
            << "stream " << n << " read as a picture; rerun with TGVIEW_ROUND_TRIP_SEED=" << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomCodeStreams, testing::Range(0, random_pictures::SEED_COUNT));

Bytes read_whole_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The recorded files of one fuzz target, dot files left out.
std::vector<std::filesystem::path> crashers(const char* target)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(TGVIEW_CRASHERS_DIR) / target))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Crashers, ImageDataDecodesAlike)
{
    for (const auto& path : crashers("lzw"))
        EXPECT_EQ(reference::decode_difference(read_whole_file(path)), "") << path.filename();
}

TEST(Crashers, PictureFilesReadAlike)
{
    for (const auto& path : crashers("read_gif"))
        EXPECT_EQ(reference::picture_difference(read_whole_file(path)), "") << path.filename();
}

}  // namespace
