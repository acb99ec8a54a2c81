// The decoder against small sources and sinks: exact code streams built
// from readable recipes.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lzw/lzw.h"
#include "tests/support/forced_fallback.h"
#include "tests/support/gif_writer.h"

using gif_writer::Bytes;
using gif_writer::Code;
using gif_writer::image_data;
using gif_writer::three_bit;

namespace {

// The source: the bytes of the case being decoded, then a final status.
Bytes source_bytes;
std::size_t source_position = 0;
int source_end_status = LZW_END_OF_FILE;

int vector_source()
{
    if (source_position < source_bytes.size()) return source_bytes[source_position++];
    return source_end_status;
}

// The sink: every pixel received, and the status to give after a count.
std::vector<int> sink_pixels;
std::size_t stop_after = SIZE_MAX;
int stop_status = 0;

int vector_sink(int pixel)
{
    sink_pixels.push_back(pixel);
    return sink_pixels.size() >= stop_after ? stop_status : 0;
}

struct Decoded {
    int status;
    std::vector<int> pixels;
    std::size_t bytes_taken;
};

Decoded decode(const Bytes& data, int end_status = LZW_END_OF_FILE)
{
    source_bytes = data;
    source_position = 0;
    source_end_status = end_status;
    sink_pixels.clear();
    const int status = lzw_decode(vector_source, vector_sink);
    stop_after = SIZE_MAX;
    return {status, sink_pixels, source_position};
}

// The ways through the decoder: into a sink (lzw_decode) or into a buffer
// (lzw_decode_into), each with the copying path or with the bounded walk
// forced from the first code.
struct Way {
    const char* name;
    bool into_buffer;
    bool fallback;
};
constexpr Way WAYS[] = {
    {"into a sink", false, false},
    {"into a sink, walked", false, true},
    {"into a buffer", true, false},
    {"into a buffer, walked", true, true},
};

// The source of a decode into a buffer: the same bytes, then the final status.
struct VectorSource {
    int operator()() const { return vector_source(); }
};

// Bytes past a buffer's room, which no decode may touch.
constexpr std::size_t GUARD = 64;
constexpr std::uint8_t GUARD_BYTE = 0xA5;

// Decodes into a buffer with room for `keep` pixels and the copy slack,
// guarded past it: the kept pixels as a sink would have had them (their
// low 8 bits), or a status of -100 when the guard was touched.
Decoded decode_into_buffer(const Bytes& data, std::size_t keep, int end_status)
{
    source_bytes = data;
    source_position = 0;
    source_end_status = end_status;
    std::vector<std::uint8_t> buffer(keep + LZW_COPY_SLACK + GUARD, GUARD_BYTE);
    LzwOutput output;
    output.pixels = buffer.data();
    output.keep = keep;
    output.room = keep + LZW_COPY_SLACK;
    Decoded have{lzw_decode_into(VectorSource{}, output), {}, source_position};
    have.pixels.assign(buffer.begin(), buffer.begin() + static_cast<long>(output.decoded));
    for (std::size_t i = output.room; i < buffer.size(); ++i)
        if (buffer[i] != GUARD_BYTE) have.status = -100;
    return have;
}

Decoded decode_way(const Way& way, const Bytes& data, std::size_t keep, int end_status = LZW_END_OF_FILE)
{
    const ForcedFallback fallback(way.fallback);
    return way.into_buffer ? decode_into_buffer(data, keep, end_status) : decode(data, end_status);
}

std::vector<int> low_bytes(std::vector<int> pixels)
{
    for (int& pixel : pixels) pixel &= 0xFF;
    return pixels;
}

struct StreamCase {
    std::string name;
    Bytes data;
    int want_status;
    std::vector<int> want_pixels;
};

std::vector<int> as_pixels(const Bytes& bytes)
{
    return std::vector<int>(bytes.begin(), bytes.end());
}

// A picture's pixels and their codes, as the test writer encodes them.
StreamCase encoded(std::string name, const Bytes& pixels, int root_size)
{
    return {std::move(name), image_data(root_size, gif_writer::lzw_encode(pixels, root_size)), LZW_OK,
            as_pixels(pixels)};
}

// Strings longer than a copy block: a run of one value (strings of 1, 2,
// 3 ... bytes, each code the next free one) and a pattern of 40 values
// repeated, whose strings grow across it.
Bytes pattern_pixels(int repeats)
{
    Bytes pixels;
    for (int r = 0; r < repeats; ++r)
        for (int i = 0; i < 40; ++i) pixels.push_back(static_cast<std::uint8_t>((i * 7 + i / 3) & 3));
    return pixels;
}

// A code above the next free one makes entry 7 a string of itself and 1;
// seven roots fill the table up to entry 14, and the code that adds entry
// 15, widening the codes to 5 bits, is 7: a string the bounded walk stops
// at 4096 bytes, its stack reaching far above the entries the widening
// sets to 0. It must come out whole: 7 (where the walk stopped), then
// 4095 bytes of 1.
StreamCase walk_across_a_widening()
{
    std::vector<Code> codes = {{4, 3}, {0, 3}, {7, 3}, {1, 3}};
    for (int i = 0; i < 7; ++i) codes.push_back({1, 4});
    codes.push_back({7, 4});
    codes.push_back({5, 5});
    std::vector<int> pixels = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 7};
    pixels.insert(pixels.end(), LZW_TABLE_SIZE - 1, 1);
    return {"a string walked as the codes widen comes out whole", image_data(2, codes), LZW_OK, pixels};
}

std::string describe(const std::vector<int>& pixels)
{
    std::string s;
    for (std::size_t i = 0; i < pixels.size() && i < 40; ++i) s += std::to_string(pixels[i]) + " ";
    if (pixels.size() > 40) s += "... (" + std::to_string(pixels.size()) + ")";
    return s;
}

// 257 codes of 8 bits and no end code, clears between them so that they
// stay 8 bits wide: the window's 256 bytes end right before the last code,
// which is then alone in the window after a refill, and whole.
StreamCase last_code_alone_after_a_refill()
{
    std::vector<Code> codes = {{128, 8}};
    std::vector<int> pixels;
    for (int i = 1; i < 257; ++i) {
        const int root = i % 100 == 0 ? 128 : (i * 37) % 128;
        codes.push_back({root, 8});
        if (root != 128) pixels.push_back(root);
    }
    return {"the last code alone in the window after a refill", image_data(7, codes), LZW_OK, pixels};
}

// The end code, then 800 bytes more in sub-blocks: more than the reader
// holds, so that it skips sub-blocks it has not read yet, up to their
// terminator and no further.
StreamCase blocks_beyond_the_window_after_the_end_code()
{
    std::vector<Code> codes = {{4, 3}, {1, 3}, {5, 3}};
    codes.insert(codes.end(), 800, Code{0, 8});
    return {"sub-blocks after the end code, beyond the look-ahead, are skipped", image_data(2, codes), LZW_OK,
            {1}};
}

TEST(LzwDecode, CodeStreams)
{
    const StreamCase cases[] = {
        encoded("a run of 300: strings longer than a copy block", Bytes(300, 3), 2),
        encoded("a pattern repeated: long strings of many values", pattern_pixels(30), 2),
        walk_across_a_widening(),
        last_code_alone_after_a_refill(),
        blocks_beyond_the_window_after_the_end_code(),
        {"clear, root, end: one pixel", image_data(2, three_bit({4, 1, 5})), LZW_OK, {1}},
        {"next free code repeats the previous string and its first byte",
         image_data(2, three_bit({4, 0, 6, 5})), LZW_OK, {0, 0, 0}},
        {"no clear first: decoded as if after a clear",
         image_data(2, three_bit({1, 6, 5})), LZW_OK, {1, 1, 1}},
        {"clear then end: no pixel", image_data(2, three_bit({4, 5, 1, 5})), LZW_OK, {}},
        {"clear then clear: a clear again", image_data(2, three_bit({4, 4, 2, 5})), LZW_OK, {2}},
        {"a code above the next free code stands for the next free code",
         image_data(2, three_bit({4, 1, 7, 5})), LZW_OK, {1, 1, 1}},
        {"after a code above the next free code, a clear starts afresh",
         image_data(2, {{4, 3}, {1, 3}, {7, 3}, {4, 3}, {2, 3}, {6, 3}, {7, 3}, {5, 4}}), LZW_OK,
         {1, 1, 1, 2, 2, 2, 2, 2, 2}},
        {"codes grow to 4 bits once entry 7 is added",
         image_data(2, {{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {6, 4}, {5, 4}}), LZW_OK,
         {0, 1, 2, 3, 0, 1}},
        {"sub-blocks of one byte join seamlessly",
         image_data(2, {{4, 3}, {3, 3}, {2, 3}, {1, 3}, {0, 4}, {6, 4}, {5, 4}}, {}, 1), LZW_OK,
         {3, 2, 1, 0, 3, 2}},
        {"data ends before the end code: the whole codes received count",
         image_data(3, {{8, 4}, {1, 4}, {2, 4}, {3, 4}}), LZW_OK, {1, 2, 3}},
        {"bytes after the end code are skipped with their sub-blocks",
         image_data(2, {{4, 3}, {1, 3}, {5, 3}, {0x2C3B, 16}, {0x21, 8}}), LZW_OK, {1}},
        {"root size 1 is refused", Bytes{1, 1, 0, 0}, LZW_BAD_ROOT_SIZE, {}},
        {"root size 10 is refused", Bytes{10, 1, 0, 0}, LZW_BAD_ROOT_SIZE, {}},
        {"no root size byte", Bytes{}, LZW_END_OF_FILE, {}},
        // 0x0C holds clear and 1: the pixel goes out, and the end of file
        // counts once the next code wants the bytes that never came.
        {"file ends inside a sub-block", Bytes{2, 5, 0x0C}, LZW_END_OF_FILE, {1}},
        {"file ends where a length byte is wanted", Bytes{2, 1, 0x0C}, LZW_END_OF_FILE, {1}},
    };
    for (const StreamCase& c : cases) {
        for (const Way& way : WAYS) {
            const Decoded have = decode_way(way, c.data, c.want_pixels.size() + 8);
            const std::vector<int> want = way.into_buffer ? low_bytes(c.want_pixels) : c.want_pixels;
            EXPECT_EQ(have.status, c.want_status) << c.name << ", " << way.name;
            EXPECT_EQ(have.pixels, want) << c.name << ", " << way.name << "\n have: " << describe(have.pixels)
                                         << "\n want: " << describe(want);
            // A finished decode has taken the data up to its terminator, no more.
            if (c.want_status == LZW_OK) {
                EXPECT_EQ(have.bytes_taken, c.data.size()) << c.name << ", " << way.name;
            }
        }
    }
}

TEST(LzwDecode, StopsRightAfterTheTerminator)
{
    // Whatever follows the image data belongs to the stream parser.
    const Bytes after = {0x3B, 0x99};
    for (const std::size_t block_size : {std::size_t{1}, std::size_t{2}, std::size_t{63}, std::size_t{255}}) {
        std::vector<Code> codes = {{4, 3}};
        for (int i = 0; i < 200; ++i) codes.push_back({i % 4, 3});
        const Bytes data = image_data(2, codes, after, block_size);
        const Decoded have = decode(data);
        EXPECT_EQ(have.status, LZW_OK) << "block size " << block_size;
        EXPECT_EQ(have.bytes_taken, data.size() - after.size()) << "block size " << block_size;
    }
}

TEST(LzwDecode, EndCodeInTheLastBytesOfAFullWindow)
{
    // 63 data bytes in one sub-block with the end code starting in byte 61:
    // it is cut from bytes kept over from the first refill.
    std::vector<Code> codes = {{256, 9}};
    for (int i = 0; i < 54; ++i) codes.push_back({1, 9});
    codes.push_back({257, 9});  // bits 495 to 503
    const Bytes data = image_data(8, codes, {0x3B});
    ASSERT_EQ(data[1], 63);
    const Decoded have = decode(data);
    EXPECT_EQ(have.status, LZW_OK);
    EXPECT_EQ(have.pixels.size(), codes.size() - 2);
    EXPECT_EQ(have.bytes_taken, data.size() - 1);
}

TEST(LzwDecode, SourceAndSinkStatusesPassThrough)
{
    const Bytes data = image_data(2, three_bit({4, 1, 2, 3, 5}));

    Bytes cut(data.begin(), data.begin() + 3);
    EXPECT_EQ(decode(cut, LZW_READ_FAILURE).status, LZW_READ_FAILURE);

    stop_after = 2;
    stop_status = 7;
    const Decoded stopped = decode(data);
    EXPECT_EQ(stopped.status, 7);
    EXPECT_EQ(stopped.pixels, (std::vector<int>{1, 2}));
}

TEST(LzwDecode, RefusedRootSizes)
{
    for (const int root : {0, 1, 10, 11, 12, 255}) {
        const Decoded have = decode(Bytes{static_cast<std::uint8_t>(root), 2, 0xFF, 0xFF, 0});
        EXPECT_EQ(have.status, LZW_BAD_ROOT_SIZE) << "root size " << root;
        EXPECT_TRUE(have.pixels.empty()) << "root size " << root;
    }
}

TEST(LzwDecode, LoopingChainIsBounded)
{
    // After a clear, entry 7 is rebuilt with its own code as prefix (the
    // previous code was 7, taken as the next free code), so expanding 7
    // walks 7 -> 7 -> ... ; the walk stops at the stack's 4096 bytes.
    const std::vector<Code> codes = {{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {4, 4},
                                     {0, 3}, {7, 3}, {1, 3}, {7, 4}, {5, 4}};
    const Decoded have = decode(image_data(2, codes));
    EXPECT_EQ(have.status, LZW_OK);
    // 0 1 2 3, then 0, then 0 0 (code 7 as next free), then 1, then code 7.
    ASSERT_EQ(have.pixels.size(), 8u + LZW_TABLE_SIZE);
    EXPECT_EQ(have.pixels[8] & 0xFF, 7);
    for (std::size_t i = 9; i < have.pixels.size(); ++i) ASSERT_EQ(have.pixels[i], 1) << i;
}

// Frees a block of the code table's size filled with `fill`, which glibc
// hands to the next table allocation when nothing is allocated in between.
// Sanitizer builds fill fresh memory with a pattern of their own.
void leave_table_memory_filled(int fill)
{
    constexpr std::size_t size = sizeof(lzw_detail::CodeTable);
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size]);
    std::memset(block.get(), fill, size);
    asm volatile("" : : "r"(block.get()) : "memory");
}

// Decodes `data` into a table whose memory held `fill` before.
std::vector<int> decode_over_memory_filled(const Bytes& data, int fill)
{
    source_bytes = data;
    source_position = 0;
    source_end_status = LZW_END_OF_FILE;
    sink_pixels.clear();
    sink_pixels.reserve(4096);
    leave_table_memory_filled(fill);
    EXPECT_EQ(lzw_decode(vector_source, vector_sink), LZW_OK);
    return sink_pixels;
}

TEST(LzwDecode, EntriesNeverWrittenReadAsZero)
{
    // Code 14 comes once the codes have grown to 4 bits, above the next free
    // code: entry 8 is added with 14 as its prefix, and expanding 9 (the
    // next free code) walks into entry 14, never written in this decode. It
    // must read as zero -- prefix 0, suffix 0 -- whatever the table's
    // memory held before.
    const Bytes narrow = image_data(2, {{4, 3}, {1, 3}, {6, 3}, {2, 3}, {14, 4}, {9, 4}, {5, 4}});
    const std::vector<int> want = {1, 1, 1, 2, 2, 2, 0, 0, 2};
    const std::vector<int> have = decode_over_memory_filled(narrow, 0xA5);
    EXPECT_EQ(have, want) << "have: " << describe(have) << "\nwant: " << describe(want);

    // The same once the codes have grown to 10 bits: code 1000 after the
    // table's first 512 entries, and 513 walking into entry 1000. The table
    // must read as a table whose memory held 0 before.
    std::vector<Code> codes = {{256, 9}};
    for (int i = 0; i < 255; ++i) codes.push_back({1, 9});
    for (const int code : {1000, 513, 257}) codes.push_back({code, 10});
    const Bytes wide = image_data(8, codes);
    const std::vector<int> over_zeros = decode_over_memory_filled(wide, 0);
    const std::vector<int> over_pattern = decode_over_memory_filled(wide, 0xA5);
    EXPECT_EQ(over_pattern, over_zeros) << "have: " << describe(over_pattern)
                                        << "\nwant: " << describe(over_zeros);
}

TEST(LzwDecode, FullTableKeepsDecodingTwelveBitCodes)
{
    // Root size 8 without clears: the table fills at 4096 and the stream
    // goes on with 12-bit codes that refer to the full table.
    Bytes pixels;
    std::uint32_t state = 7;
    for (int i = 0; i < 60000; ++i) {
        state = state * 1103515245u + 12345u;
        pixels.push_back(static_cast<std::uint8_t>(state >> 16));
    }
    gif_writer::EncodeOptions deferred;
    deferred.clear_when_full = false;
    const std::vector<Code> codes = gif_writer::lzw_encode(pixels, 8, deferred);
    const Decoded have = decode(image_data(8, codes));
    EXPECT_EQ(have.status, LZW_OK);
    ASSERT_EQ(have.pixels.size(), pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(have.pixels[i], pixels[i]) << "pixel " << i;
}

}  // namespace
