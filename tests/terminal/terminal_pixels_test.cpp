// The terminal's pixels as encoded for it, decoded again here pixel by
// pixel, and the reading of the terminal's answers out of its input.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "display/display.h"
#include "terminal/backend.h"
#include "terminal/query.h"
#include "tests/terminal/terminal_reader.h"
#include "tests/terminal/terminal_sixel_decode.h"

namespace {

using namespace sixel_test;

// A 256-colour picture of scattered indices; `colours` of them in use.
IndexedPicture random_picture(int colours, std::uint32_t seed)
{
    IndexedPicture picture;
    for (std::uint8_t& component : picture.colours) {
        // Unsigned arithmetic wraps modulo 2^32, which is well defined, so a given seed makes the
        // same picture on every run and a failing pixel can be met again.
        seed = seed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of a generator of this kind repeat after
        // short periods.
        component = static_cast<std::uint8_t>(seed >> 24);
    }
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        // The seed advances for copied pixels too. At i = 7 pixel 6 is repeated, which makes a run
        // of two or more; at i = 0 the subtraction is 0, so the pixel copies itself and nothing
        // before the array is read.
        seed = seed * 1664525u + 1013904223u;
        // Runs of a few pixels, as pictures have, and single ones.
        picture.pixels[i] = i % 7 == 0 ? picture.pixels[i - (i ? 1 : 0)]
                                       : static_cast<std::uint8_t>((seed >> 16) % static_cast<std::uint32_t>(colours));
    }
    return picture;
}

// A percent component as terminals read it back into 8 bits: rounded, and
// as xterm does, the top byte of a 16-bit value.
int from_percent_rounded(int percent)
{
    // The 50 is half the divisor, so the division rounds to nearest: 50% gives 12800 / 100 = 128,
    // and 100% gives 25550 / 100 = 255, still within 8 bits.
    return (percent * 255 + 50) / 100;
}

// Multiplying before dividing keeps the precision, and the largest product, 100 * 65535, fits an
// int. 50% gives 3276750 / 100 = 32767, and / 256 = 127, one less than the rounded reading.
int from_percent_xterm(int percent)
{
    return percent * 65535 / 100 / 256;
}

// And as mlterm, foot and konsole do, truncated.
int from_percent_truncated(int percent)
{
    // This is never above the rounded reading and may be one below it: 9% gives 2295 / 100 = 22
    // here, but 2345 / 100 = 23 rounded.
    return percent * 255 / 100;
}

// Frame pixel (x, y) covers the screen pixels (X, Y) of the picture with
// X * 320 / width == x and Y * 200 / height == y: nearest neighbour, each
// frame pixel a whole block.
int frame_index(const IndexedPicture& picture, int screen_x, int screen_y, const PixelLayout& layout)
{
    // The coordinates count from the picture's own corner, so callers take the offsets off first,
    // and they must stay below the image's size. In an image 800 wide, columns 0 to 2 give frame
    // column 0 and columns 3 and 4 give 1: blocks need not be equally wide.
    const int x = screen_x * FRAME_WIDTH / layout.image_width;
    const int y = screen_y * FRAME_HEIGHT / layout.image_height;
    return picture.pixels[static_cast<std::size_t>(y * FRAME_WIDTH + x)];
}

// Layouts as the fit gives them for some terminals, and one placed inside
// its box with room above and to the left.
std::vector<PixelLayout> layouts()
{
    std::vector<PixelLayout> out;
    for (const TerminalSize& size : {TerminalSize{80, 24, 800, 480}, TerminalSize{80, 24, 484, 316},
                                     TerminalSize{160, 61, 1600, 1220}, TerminalSize{30, 11, 240, 150}})
        out.push_back(fit_pixels(size, 1));
    // Neither side is a whole multiple of the frame: 13 of the 320 columns and 50 of the 200 rows
    // come out doubled. With the offset the image is 257 rows high, which is 42 sixel bands of six
    // and 5 rows over, and the picture starts in the second row of the second band.
    PixelLayout placed;
    placed.image_width = 333;
    placed.image_height = 250;
    placed.offset_x = 5;
    placed.offset_y = 7;
    out.push_back(placed);
    return out;
}

// Encodes each picture for each layout, decodes the sixels again and compares registers and pixels
// with what the picture and frame_index give. The number of colours doubles as the seed, so the
// three pictures also differ in their scatter.
TEST(TerminalSixels, EveryPixelInItsRegisterOnePerPaletteEntry)
{
    for (int colours : {2, 61, 256}) {
        const IndexedPicture picture = random_picture(colours, static_cast<std::uint32_t>(colours));
        // Taken from the pixels and not from the number of colours, as scattered indices need not
        // hit every entry. An entry no pixel uses must get no register.
        std::set<int> used(picture.pixels.begin(), picture.pixels.end());
        for (const PixelLayout& layout : layouts()) {
            SCOPED_TRACE(testing::Message() << colours << " colours at " << layout.image_width << "x"
                                            << layout.image_height << " +" << layout.offset_x << "+" << layout.offset_y);
            const SixelImage image = decode_sixels(encode_sixels(picture, layout));
            // The blank margin above and to the left is part of the decoded image. The sizes are
            // asserted, not just expected, because the pixel loop below runs to the decoded size
            // and frame_index needs coordinates inside the layout.
            ASSERT_EQ(image.width, layout.offset_x + layout.image_width);
            ASSERT_EQ(image.height, layout.offset_y + layout.image_height);
            // One register per palette entry in use, numbered as the entry,
            // each component within 1 of its 8-bit colour.
            ASSERT_EQ(image.registers.size(), used.size());
            // The count asserted above and each index being in use mean together that exactly the
            // used entries were defined.
            for (const auto& [index, percent] : image.registers) {
                ASSERT_TRUE(used.count(index)) << index;
                for (std::size_t c = 0; c < 3; ++c) {
                    const int want = picture.colours[static_cast<std::size_t>(index) * 3 + c];
                    // Percents lie 2.55 levels apart, so most 8-bit colours cannot be met exactly.
                    // The truncated reading is left to the next test, which has other bounds for
                    // it.
                    EXPECT_LE(std::abs(from_percent_rounded(percent[c]) - want), 1) << percent[c] << " for " << want;
                    EXPECT_LE(std::abs(from_percent_xterm(percent[c]) - want), 1) << percent[c] << " for " << want;
                }
            }
            int wrong = 0;
            for (int y = 0; y < image.height; ++y)
                for (int x = 0; x < image.width; ++x) {
                    // Pixels in the margin must not be drawn by any register, not even one of the
                    // background's colour.
                    const bool inside = x >= layout.offset_x && y >= layout.offset_y;
                    const int want = inside ? frame_index(picture, x - layout.offset_x, y - layout.offset_y, layout) : NONE;
                    // The count goes up only on a mismatch, as the comparison comes first. Three
                    // pixels are reported by place, and the check after the loops gives the total,
                    // so a shifted picture does not print many thousands of failures.
                    if (image.pixels[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] != want && wrong++ < 3)
                        ADD_FAILURE() << "screen pixel (" << x << "," << y << ")";
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// The colours a frame has: the DAC's 6 bits widened, 64 values.
std::vector<int> widened_components()
{
    std::vector<int> out;
    for (int six = 0; six < 64; ++six) out.push_back(widen_dac_component(six));
    return out;
}

// For four widened components no percent is within 1 under all three
// readings; there a truncating terminal is given the percent that suits
// it, and the usual readings are off by 2. Elsewhere the usual percents
// are off by 2 for truncation at a few more.
TEST(TerminalSixels, EveryWidenedColourWithin1OfHowTheTerminalReadsIt)
{
    // Take 24: 9% reads as 23, 23 and 22 in the three ways, and 10% as 26, 25 and 25. So 9% suits
    // the first two readings and 10% the truncated one, and no percent between them exists.
    const std::set<int> no_percent_suits_all = {24, 195, 223, 251};
    struct Reading {
        const char* name;
        int (*read)(int percent);
    };
    // The order here is the order of the bounds in Row below: reading r is held to entry r of both
    // arrays, so a reading added or moved must be matched there.
    const Reading readings[] = {{"rounded", from_percent_rounded},
                                {"xterm's top byte", from_percent_xterm},
                                {"truncated", from_percent_truncated}};
    // How far each reading may be off, for the percents given for one way
    // of reading them: at most components, and at those four.
    struct Row {
        PercentReading given;
        std::array<int, 3> most;
        std::array<int, 3> at_the_four;
    };
    // The first row lets truncation be off by 2 anywhere, as those percents were not chosen for
    // it. The second allows no reading more than 1, except the two usual ones at the four values.
    const Row rows[] = {
        {PercentReading::USUAL, {1, 1, 2}, {1, 1, 2}},
        {PercentReading::TRUNCATED, {1, 1, 1}, {2, 2, 1}},
    };
    // The 64 values in registers, each component of each entry one of them.
    const std::vector<int> widened = widened_components();
    // Stepping by 5 through 64 values visits each once in 64 steps, as 5 and 64 share no factor.
    // As 64 is no multiple of 3 either, each value comes round as red, as green and as blue.
    IndexedPicture picture;
    for (std::size_t i = 0; i < picture.colours.size(); ++i)
        picture.colours[i] = static_cast<std::uint8_t>(widened[(i * 5) % widened.size()]);
    // Every index is used by some pixel, since only entries in use get a register and the test
    // wants all 256.
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = static_cast<std::uint8_t>(i % 256);
    const PixelLayout layout = fit_pixels({80, 24, 800, 480}, 1);
    for (const Row& row : rows) {
        const SixelImage image = decode_sixels(encode_sixels(picture, layout, row.given));
        ASSERT_EQ(image.registers.size(), 256u);
        for (const auto& [index, percent] : image.registers)
            for (std::size_t c = 0; c < 3; ++c) {
                const int want = picture.colours[static_cast<std::size_t>(index) * 3 + c];
                // Ties the percent written in the sixels to sixel_percent, so that the search at
                // the end of the test, which calls the function directly, speaks for the encoder
                // too.
                ASSERT_EQ(percent[c], sixel_percent(want, row.given));
                for (std::size_t r = 0; r < 3; ++r) {
                    const int have = readings[r].read(percent[c]);
                    const int most = no_percent_suits_all.count(want) ? row.at_the_four[r] : row.most[r];
                    EXPECT_LE(std::abs(have - want), most)
                        << readings[r].name << " of " << percent[c] << "% for " << want;
                }
            }
    }
    // The truncating terminal's percent is its nearest: none comes closer.
    for (int want : widened) {
        // Tries all 101 percents against the chosen one. Equal distances pass, so the choice
        // between two equally near percents is left open.
        const int have = from_percent_truncated(sixel_percent(want, PercentReading::TRUNCATED));
        for (int p = 0; p <= 100; ++p)
            EXPECT_LE(std::abs(have - want), std::abs(from_percent_truncated(p) - want)) << p << "% for " << want;
    }
}

// The picture is split into a left and a right half of one colour each, so the exact runs in every
// band can be foretold.
TEST(TerminalSixels, FlatAreasAreRunLengthCoded)
{
    IndexedPicture picture;
    // Entries are three bytes each, so this is the red of entry 1.
    picture.colours[3] = 255;
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = i % FRAME_WIDTH < 160 ? 0 : 1;
    const PixelLayout layout = fit_pixels({160, 61, 1600, 1220}, 1);
    // The limit below allows 16 bytes for each colour in each band. The two runs looked for
    // afterwards take 7 and 12 bytes, which leaves room for separators and the header, while
    // pixels written one by one would take 1600 bytes a band.
    const std::string sixels = encode_sixels(picture, layout);
    // Two colours of two runs each per band, 200 bands.
    EXPECT_LT(sixels.size(), 200u * 2 * 16) << "bytes: " << sixels.size();
    // Half the frame, 160 columns at 5 pixels each, is 800. In sixels '~' sets all six rows of a
    // column and '?' none, so colour 0 stops after its half without trailing blanks, and colour 1
    // skips 800 columns before its own.
    EXPECT_NE(sixels.find("#0!800~"), std::string::npos);
    EXPECT_NE(sixels.find("#1!800?!800~"), std::string::npos);
}

// ---- Kitty, decoded ----------------------------------------------------------

struct KittyImage {
    std::map<std::string, std::string> keys;  // of the first command
    std::vector<std::uint8_t> data;
    // Counted in base64 characters, before decoding.
    std::vector<std::size_t> chunk_sizes;
    // Overwritten by each command read, so it tells of the last one; it stays false if no command
    // is found.
    bool last_said_last = false;  // m=0 on the last chunk, m=1 on the others
};

// Gathers six bits a character and gives out a byte whenever eight are waiting. For "TQ==": T is
// 19 and Q is 16, so the bits are 19 * 64 + 16 = 1232 with 12 waiting; 1232 >> 4 = 77 is the byte,
// and the 4 bits left are dropped at the '='.
std::vector<std::uint8_t> unbase64(const std::string& text)
{
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        const std::size_t value = alphabet.find(c);
        if (value == std::string::npos) throw std::runtime_error("not base64");
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        if ((count += 6) >= 8) {
            count -= 8;
            // Bits already given out stay above the new byte; the cast cuts them off, and in time
            // they are shifted out of the 32 bits.
            out.push_back(static_cast<std::uint8_t>(bits >> count));
        }
    }
    return out;
}

// Walks the graphics commands one by one, each being keys, a semicolon and a payload up to ESC \,
// and joins the payloads. It stops at the command with m=0 or when no further command follows.
KittyImage decode_kitty(const std::string& text)
{
    KittyImage image;
    std::size_t at = text.find("\x1b_G");
    bool first = true;
    std::string data;
    while (at != std::string::npos) {
        const std::size_t semicolon = text.find(';', at);
        const std::size_t end = text.find("\x1b\\", at);
        std::map<std::string, std::string> keys;
        std::string control = text.substr(at + 3, semicolon - at - 3);
        for (std::size_t start = 0; start < control.size();) {
            // The last pair has no comma after it; the minimum makes it end with the string, and
            // the next start then lies past the end and finishes the loop.
            const std::size_t comma = std::min(control.find(',', start), control.size());
            const std::string pair = control.substr(start, comma - start);
            keys[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
            start = comma + 1;
        }
        if (first) image.keys = keys;
        first = false;
        image.chunk_sizes.push_back(end - semicolon - 1);
        data += text.substr(semicolon + 1, end - semicolon - 1);
        // A missing m is read as an empty string and so counts as more to come. Looking it up adds
        // the key to the local map only, as image.keys was copied before.
        image.last_said_last = keys["m"] == "0";
        if (keys["m"] == "0") break;
        at = text.find("\x1b_G", end);
    }
    // Decoded only once joined, because decoding stops at the first '='. Padding in an earlier
    // chunk would therefore lose the data after it, and the caller's size check would fail.
    image.data = unbase64(data);
    return image;
}

// Unlike sixels, the data holds the picture alone: the offsets travel as the keys X and Y, so
// frame_index is called here without taking them off.
TEST(TerminalKitty, RawRgbEveryPixelExact)
{
    const IndexedPicture picture = random_picture(256, 9);
    for (const PixelLayout& layout : layouts()) {
        SCOPED_TRACE(testing::Message() << layout.image_width << "x" << layout.image_height);
        KittyImage image = decode_kitty(encode_kitty(picture, layout));
        EXPECT_EQ(image.keys["a"], "T");
        EXPECT_EQ(image.keys["f"], "24");
        EXPECT_EQ(image.keys["q"], "2") << "no answers that could reach the shell";
        EXPECT_EQ(image.keys["s"], std::to_string(layout.image_width));
        EXPECT_EQ(image.keys["v"], std::to_string(layout.image_height));
        EXPECT_EQ(image.keys["X"], std::to_string(layout.offset_x));
        EXPECT_EQ(image.keys["Y"], std::to_string(layout.offset_y));
        EXPECT_TRUE(image.last_said_last);
        // Each chunk but the last must be full: 4096 characters are 3072 bytes, or 1024 whole
        // pixels. Writing i + 1 on the left avoids subtracting from an unsigned size of 0.
        for (std::size_t i = 0; i + 1 < image.chunk_sizes.size(); ++i) ASSERT_EQ(image.chunk_sizes[i], 4096u);
        // Asserted because the loop below indexes the data by the layout's size.
        ASSERT_EQ(image.data.size(), static_cast<std::size_t>(layout.image_width * layout.image_height * 3));
        int wrong = 0;
        for (int y = 0; y < layout.image_height; ++y)
            for (int x = 0; x < layout.image_width; ++x) {
                const std::size_t index = static_cast<std::size_t>(frame_index(picture, x, y, layout));
                const std::size_t at = static_cast<std::size_t>((y * layout.image_width + x) * 3);
                // No tolerance is needed, as each component is sent as its 8-bit value and not as
                // a percent.
                for (std::size_t c = 0; c < 3; ++c)
                    if (image.data[at + c] != picture.colours[index * 3 + c] && wrong++ < 3)
                        ADD_FAILURE() << "screen pixel (" << x << "," << y << ")";
            }
        EXPECT_EQ(wrong, 0);
    }
}

// ---- Drawing in pixels -------------------------------------------------------

TEST(TerminalPixels, DrawnAtTheBoxAfterAClearedScreen)
{
    const IndexedPicture picture = random_picture(4, 2);
    const TerminalSize size{80, 24, 800, 480};
    // The list ends with a null pointer, as a process's own environment does.
    const char* environment[] = {"TERM=xterm", nullptr};
    TerminalCapabilities sixels;
    sixels.pixel_mode = PixelMode::SIXELS;
    const std::string sixel_out = draw_picture(picture, size, sixels, environment).value();
    // Found at 0 means the output begins with it: attributes are reset before the clearing, so the
    // screen is not cleared in a leftover colour.
    EXPECT_EQ(sixel_out.find("\x1b[0m\x1b[2J"), 0u);
    // Searching for both as one string shows that the cursor move comes directly before the image,
    // which is drawn from the cursor's place.
    EXPECT_NE(sixel_out.find("\x1b[1;10H\x1bP"), std::string::npos);

    TerminalCapabilities kitty;
    kitty.pixel_mode = PixelMode::KITTY;
    const std::string kitty_out = draw_picture(picture, size, kitty, environment).value();
    EXPECT_NE(kitty_out.find("\x1b_Ga=d,q=2\x1b\\\x1b[1;10H\x1b_Ga=T"), std::string::npos)
        << "earlier pictures removed before the new one";

    // Without a pixel size, symbols.
    const std::string symbols = draw_picture(picture, {80, 24, 0, 0}, kitty, environment).value();
    // The kitty mode is still set here; the pixel size of 0 by 0 alone must turn the drawing to
    // symbols, with neither protocol's opening in it.
    EXPECT_EQ(symbols.find("\x1b_G"), std::string::npos);
    EXPECT_EQ(symbols.find("\x1bP"), std::string::npos);
}

// ---- The terminal's answers --------------------------------------------------

struct ReplyCase {
    const char* what;
    std::vector<std::string> reads;  // as they arrive
    std::string keys;                // what is left for the key wait, flushed at the end
    // In the cases below the values stand for: device attributes answered, sixels, kitty graphics,
    // then the area's width and height and a cell's width and height.
    TerminalReport report;
};

TEST(TerminalReplies, AnswersAreTakenOutKeysLeft)
{
    // Terminals report height before width, so "4;312;480t" is an area 480 wide and 312 high. The
    // first number of the device attributes is the class, so a 4 there does not mean sixels; only
    // a later 4 does. An answer nobody asked for is still swallowed, lest it be taken for keys.
    const ReplyCase cases[] = {
        {"xterm as a VT340", {"\x1b[?63;1;2;4;6;9;15;16;22;28c"}, "", {true, true, false, 0, 0, 0, 0}},
        {"kitty", {"\x1b_Gi=31;OK\x1b\\\x1b[?62;c"}, "", {true, false, true, 0, 0, 0, 0}},
        {"graphics refused", {"\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\"}, "", {false, false, false, 0, 0, 0, 0}},
        {"sizes", {"\x1b[4;312;480t\x1b[6;13;6t"}, "", {false, false, false, 480, 312, 6, 13}},
        {"a 4 that is the class", {"\x1b[?4;6c"}, "", {true, false, false, 0, 0, 0, 0}},
        {"split anywhere", {"\x1b", "[?6", "4;4", "c\x1b_", "Gi=31;O", "K\x1b", "\\"}, "", {true, true, true, 0, 0, 0, 0}},
        {"keys around an answer", {"q\x1b[?1;2cx"}, "qx", {true, false, false, 0, 0, 0, 0}},
        {"arrow", {"\x1b[A"}, "\x1b[A", {}},
        {"control arrow", {"\x1b[1;5A"}, "\x1b[1;5A", {}},
        {"function key", {"\x1b[15~"}, "\x1b[15~", {}},
        {"escape, then an answer", {"\x1b\x1b[?1;4c"}, "\x1b", {true, true, false, 0, 0, 0, 0}},
        {"escape alone, given up at the end", {"\x1b"}, "\x1b", {}},
        {"alt and a letter", {"\x1bx"}, "\x1bx", {}},
        {"a window report that is not asked for", {"\x1b[8;24;80t"}, "", {}},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new reader for each case, as it keeps both its report and any half-read sequence
        // between reads.
        ReplyReader reader;
        EXPECT_EQ(keys_read(reader, c.reads), c.keys);
        expect_same_sizes(reader.report(), c.report);
    }
}

struct FamilyCase {
    const char* what;
    std::vector<std::string> reads;  // as they arrive
    std::string keys;                // what is left for the key wait, flushed at the end
    TerminalFamily family;
    // Not in the report itself; it is checked through choose_capabilities.
    PercentReading percents;         // the sixel colours chosen for it
};

TEST(TerminalReplies, TheFamilyByTheNameElseTheSecondaryAttributes)
{
    const auto T = PercentReading::TRUNCATED;
    const auto U = PercentReading::USUAL;
    // It begins like a valid foot name, but at this length the whole string must be dropped: no
    // family is taken from its start, and none of the digits reach the keys.
    const std::string overlong = "\x1bP>|foot(" + std::string(600, '1') + ")\x1b\\";
    // OTHER is a well-formed name that is not known, and it still outranks attributes like
    // mlterm's. UNKNOWN means neither a usable name nor telling attributes. The attributes must
    // match in full: 24;279 with two or four numbers is not mlterm. An ESC that is not followed by
    // a backslash drops the name and is left, with its letter, as a key.
    const FamilyCase cases[] = {
        {"xterm", {"\x1bP>|XTerm(379)\x1b\\\x1b[>19;379;0c"}, "", TerminalFamily::XTERM, U},
        {"foot", {"\x1bP>|foot(1.13.1)\x1b\\\x1b[>1;011301;0c"}, "", TerminalFamily::FOOT, T},
        {"konsole", {"\x1bP>|Konsole 22.12.3\x1b\\"}, "", TerminalFamily::KONSOLE, T},
        {"mlterm, by its attributes", {"\x1b[>24;279;0c\x1b[?63;1;2;3;4;6;7;15;18;22;29c"}, "",
         TerminalFamily::MLTERM, T},
        {"mlterm by a name", {"\x1bP>|mlterm(3.9.3)\x07"}, "", TerminalFamily::MLTERM, T},
        {"a name not known", {"\x1bP>|tmux 3.3a\x1b\\"}, "", TerminalFamily::OTHER, U},
        {"the name before attributes like mlterm's", {"\x1bP>|tmux 3.3a\x1b\\\x1b[>24;279;0c"}, "",
         TerminalFamily::OTHER, U},
        {"split anywhere", {"q\x1bP", ">", "|fo", "ot(1.1", "3.1)\x1b", "\\x"}, "qx", TerminalFamily::FOOT, T},
        {"attributes split", {"\x1b[>2", "4;27", "9;0", "c"}, "", TerminalFamily::MLTERM, T},
        {"other attributes", {"\x1b[>1;115;0c\x1b[>24;279c\x1b[>24;279;0;1c"}, "", TerminalFamily::UNKNOWN, U},
        {"no answer", {"\x1b[?62;4c"}, "", TerminalFamily::UNKNOWN, U},
        {"overlong", {overlong}, "", TerminalFamily::UNKNOWN, U},
        {"an empty name", {"\x1bP>|\x1b\\"}, "", TerminalFamily::UNKNOWN, U},
        {"a control character in the name", {"\x1bP>|fo\tot(1)\x1b\\"}, "", TerminalFamily::UNKNOWN, U},
        {"cut short by a key", {"\x1bP>|foot(1.13.1)\x1bx"}, "\x1bx", TerminalFamily::UNKNOWN, U},
        {"unasked strings", {"\x1bP1$r0m\x1b\\\x1bP>foot(1)\x1b\\\x1b]>|foot(1)\x1b\\\x1b_>|foot(1)\x1b\\"}, "",
         TerminalFamily::UNKNOWN, U},
    };
    // The same plain TERM for every case, so that any difference in the percents comes from the
    // report.
    const char* environment[] = {"TERM=xterm", nullptr};
    for (const FamilyCase& c : cases) {
        SCOPED_TRACE(c.what);
        ReplyReader reader;
        EXPECT_EQ(keys_read(reader, c.reads), c.keys);
        EXPECT_EQ(reader.report().family, c.family);
        EXPECT_EQ(choose_capabilities(environment, reader.report()).percents, c.percents);
    }
}

// Terminals answer in the order they are asked, and nearly all answer the device attributes. Asked
// last, that answer tells that no other is still to come, even from a terminal that ignored the
// rest.
TEST(TerminalReplies, QuestionsEndWithTheDeviceAttributes)
{
    const std::string with_size = terminal_questions(true);
    const std::string without = terminal_questions(false);
    EXPECT_TRUE(with_size.ends_with("\x1b[c"));
    EXPECT_TRUE(without.ends_with("\x1b[c"));
    // Only the question for the area's size depends on the argument; the cell size is asked for
    // either way.
    EXPECT_NE(with_size.find("\x1b[14t"), std::string::npos);
    EXPECT_EQ(without.find("\x1b[14t"), std::string::npos);
    EXPECT_NE(without.find("\x1b[16t"), std::string::npos);
    // The id 31 is the one the kitty answers in the cases above carry, and a=q asks whether an
    // image could be shown without showing it.
    EXPECT_NE(without.find("\x1b_Gi=31,"), std::string::npos);
    EXPECT_NE(without.find(",a=q,"), std::string::npos);
    // The name, then the secondary attributes, before the last question.
    EXPECT_TRUE(without.ends_with("\x1b[>0q\x1b[>c\x1b[c"));
}

TEST(TerminalReplies, SizesFromTheAnswers)
{
    TerminalReport cells;
    cells.cell_width = 6;
    cells.cell_height = 13;
    // The cell size outranks the size given: 80 * 6 = 480 and 24 * 13 = 312, while 484 by 316 has
    // 4 pixels more each way.
    const TerminalSize xterm = known_size({80, 24, 484, 316}, cells);
    EXPECT_EQ(xterm.pixel_width, 480) << "the cells, not the border around them";
    EXPECT_EQ(xterm.pixel_height, 312);
    TerminalReport area;
    area.pixel_width = 960;
    area.pixel_height = 624;
    // Without a cell size in the answers it is worked out from the area: 960 / 80 = 12 and 624 /
    // 24 = 26. The cell size is what can be carried over to another number of columns, as the next
    // size shows with 100 * 12 = 1200.
    const TerminalReport worked_out = with_cell_size(area, {80, 24, 0, 0});
    EXPECT_EQ(worked_out.cell_width, 12);
    EXPECT_EQ(worked_out.cell_height, 26);
    EXPECT_EQ(known_size({100, 30, 0, 0}, worked_out).pixel_width, 1200) << "after a resize";
    // With an empty report the size given stays as it is.
    EXPECT_EQ(known_size({80, 24, 484, 316}, {}).pixel_width, 484);
}

TEST(TerminalReplies, MultiplexersAreNotAsked)
{
    // Either the TERM name or a variable set by the multiplexer is enough, so a TERM of xterm
    // inside one is still recognised. An empty TMUX counts as not set.
    const std::vector<std::pair<std::vector<const char*>, bool>> cases = {
        {{"TERM=xterm"}, false},
        {{"TERM=xterm-kitty"}, false},
        {{"TERM=tmux-256color"}, true},
        {{"TERM=screen.xterm-256color"}, true},
        {{"TERM=xterm", "TMUX=/tmp/tmux-0/default,1,0"}, true},
        {{"TERM=xterm", "STY=1.pts-0.host"}, true},
        {{"TERM=xterm", "TMUX="}, false},
    };
    // Taken by copy, as the closing null pointer is added to the list and the cases are const.
    for (auto [environment, expected] : cases) {
        environment.push_back(nullptr);
        EXPECT_EQ(inside_multiplexer(environment.data()), expected) << environment[0];
    }
}

}  // namespace
