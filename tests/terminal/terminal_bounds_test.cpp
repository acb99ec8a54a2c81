// Whatever the terminal or the kernel says: the reader's handling of odd,
// split, long and unasked answers, and the sizes kept in bounds before the
// layout does any arithmetic with them.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "terminal/backend.h"
#include "tests/terminal/terminal_reader.h"

namespace {

// ---- The reader ---------------------------------------------------------------

struct OddReplyCase {
    const char* what;
    // Each string goes to the reader as one read of its own, so an answer split between two
    // strings tests what the reader keeps from one read to the next.
    std::vector<std::string> reads;  // as they arrive, flushed at the end
    std::string keys;                // what is taken for keys
    TerminalReport report;
};

// The loop adds the parameters 6 to 35, which makes 94 bytes in all. The only 4 is the last
// parameter, so a reader that stopped keeping parameters at 64 bytes would miss the sixel flag
// that the case expects.
const std::string LONG_ATTRIBUTES = [] {
    std::string out = "\x1b[?62";
    for (int i = 0; i < 30; ++i) out += ";" + std::to_string(i + 6);
    return out + ";4c";
}();
// 2009 bytes, with a well-formed 4 at the end. The answer has to be swallowed whole: none of its
// digits may come out as keys, and its 4 may not set a flag.
const std::string OVERLONG_ATTRIBUTES = "\x1b[?62;" + std::string(2000, '1') + ";4c";
// 612 bytes that start like the answer of a terminal with kitty graphics. Being too long, it must
// leave the graphics flag unset and still be read up to its ESC \, or the rest of the x's would
// turn into keys.
const std::string LONG_GRAPHICS = "\x1b_Gi=31;OK" + std::string(600, 'x') + "\x1b\\";

// Feeds each case to a reader and checks three things: the bytes handed back as keys, that nothing
// is still held after the flush, and the report. An answer that is refused has to vanish from both
// the keys and the report, while a real key sequence has to come back byte for byte.
TEST(TerminalOddReplies, DroppedNotTakenForKeys)
{
    const TerminalReport none{};
    // What a device attributes answer with a 4 among its parameters leaves behind: the first two
    // flags set and no sizes.
    const TerminalReport sixels{true, true, false, 0, 0, 0, 0};
    // The terminal gives height before width and the report holds width first, so "6;13;6t" is
    // expected as 6, 13. Each bound is tried on both sides where it matters: a cell of 512 is kept
    // and one of 513 dropped, even beside a good 8. A sequence cut short is dropped if only an
    // answer could begin so (ESC [ ? 6), and given back as keys if a key could (ESC [ 1;5).
    const OddReplyCase cases[] = {
        {"cell size of -1", {"\x1b[6;-1;-1t"}, "", none},
        {"cell size of 0", {"\x1b[6;0;0t"}, "", none},
        {"cell size of 1", {"\x1b[6;1;1t"}, "", {false, false, false, 0, 0, 1, 1}},
        {"cell size at the bound", {"\x1b[6;512;512t"}, "", {false, false, false, 0, 0, 512, 512}},
        {"cell size past the bound", {"\x1b[6;513;8t"}, "", none},
        {"cell size of 30000", {"\x1b[6;30000;30000t"}, "", none},
        {"cell size of 100000", {"\x1b[6;100000;100000t"}, "", none},
        {"cell size of 65535", {"\x1b[6;65535;65535t"}, "", none},
        {"cell size of INT_MAX", {"\x1b[6;2147483647;2147483647t"}, "", none},
        {"cell size past an int", {"\x1b[6;99999999999;9t"}, "", none},
        {"cell size with a sign", {"\x1b[6;+13;6t"}, "", none},
        {"cell size with a space", {"\x1b[6;13 ;6t"}, "", none},
        {"cell size missing one", {"\x1b[6;13t"}, "", none},
        {"cell size with one more", {"\x1b[6;13;6;1t"}, "", none},
        {"cell size empty", {"\x1b[6;;t"}, "", none},
        {"text area at the bound", {"\x1b[4;8192;8192t"}, "", {false, false, false, 8192, 8192, 0, 0}},
        {"text area of 65535", {"\x1b[4;65535;65535t"}, "", none},
        {"text area of INT_MAX", {"\x1b[4;2147483647;1t"}, "", none},
        {"text area of 0", {"\x1b[4;0;600t"}, "", none},
        {"device attributes over 64 bytes", {LONG_ATTRIBUTES}, "", sixels},
        {"device attributes past every bound", {OVERLONG_ATTRIBUTES}, "", none},
        {"device attributes malformed", {"\x1b[?6-2;4c"}, "", none},
        {"secondary device attributes, unasked", {"\x1b[>1;4000;0c"}, "", none},
        {"device status, unasked", {"\x1b[0n"}, "", none},
        {"a mode report, unasked", {"\x1b[?1049;1$y"}, "", none},
        {"terminal parameters, unasked", {"\x1b[2;1;1;112;112;1;0x"}, "", none},
        {"a cell size ending early", {"\x1b[6;1x"}, "", none},
        {"graphics answer over 512 bytes", {LONG_GRAPHICS}, "", none},
        {"graphics answer for another id", {"\x1b_Gi=310;OK\x1b\\"}, "", none},
        {"graphics answer among other keys", {"\x1b_Gi=31,p=1;OK\x1b\\"}, "", {false, false, true, 0, 0, 0, 0}},
        {"OSC colour reply to ST", {"\x1b]11;rgb:0000/0000/0000\x1b\\"}, "", none},
        {"OSC colour reply to BEL", {"\x1b]10;rgb:ffff/ffff/ffff\x07"}, "", none},
        {"DCS reply", {"\x1bP1$r0m\x1b\\"}, "", none},
        {"split by a pause", {"\x1b[?6", "2;4c"}, "", sixels},
        {"split in two and cut short", {"\x1b[?6"}, "", none},
        {"a string cut short", {"\x1b]11;rgb:00"}, "", none},
        {"a string broken by an arrow", {"\x1b]11;rgb\x1b[A"}, "\x1b[A", none},
        {"an answer broken by a return", {"\x1b[?6\r"}, "\r", none},
        {"a key after an answer in one read", {"\x1b[6;13;6tq"}, "q", {false, false, false, 0, 0, 6, 13}},
        {"a key between the halves of a string", {"\x1b_Gi=31;O", "K\x1b\\q"}, "q", {false, false, true, 0, 0, 0, 0}},
        {"F1 as SS3", {"\x1bOP"}, "\x1bOP", none},
        {"rxvt's control insert", {"\x1b[2^"}, "\x1b[2^", none},
        {"kitty's keys", {"\x1b[97;5u"}, "\x1b[97;5u", none},
        {"an arrow split after ESC", {"\x1b", "[A"}, "\x1b[A", none},
        {"Alt and [ alone", {"\x1b["}, "\x1b[", none},
        {"Alt and P alone", {"\x1bP"}, "\x1bP", none},
        {"Alt and _ then Alt and x", {"\x1b_\x1bx"}, "\x1b_\x1bx", none},
        {"an arrow cut short", {"\x1b[1;5"}, "\x1b[1;5", none},
        {"two escapes", {"\x1b\x1b"}, "\x1b\x1b", none},
        {"bytes no sequence has", {std::string("\x1b[\xffq", 4)}, "\x1b[\xffq", none},
    };
    for (const OddReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new reader for each case, since both the report and a half-read sequence stay in the
        // reader from one read to the next.
        ReplyReader reader;
        EXPECT_EQ(keys_read(reader, c.reads), c.keys);
        // After the flush nothing may be left waiting, even where the input broke off inside an
        // answer; a leftover would swallow the next keys typed.
        EXPECT_FALSE(reader.holding());
        expect_same_sizes(reader.report(), c.report);
    }
}

// A case like those above, with the terminal's family added, for the answers that carry the
// terminal's name.
struct C1ReplyCase {
    const char* what;
    std::vector<std::string> reads;  // as they arrive, flushed at the end
    std::string keys;                // what is taken for keys
    TerminalReport report;
    // Cases that leave this out expect that no name was recognised, so an answer wrongly read as a
    // name fails them.
    TerminalFamily family = TerminalFamily::UNKNOWN;
};

// Answers in 8-bit C1 controls (xterm after S8C1T), in C1 controls
// encoded in UTF-8, or padded with NUL bytes are read as the same answers
// in 7 bits, and none of their bytes is a key; keys whose UTF-8 bytes lie
// in the C1 range stay keys.
TEST(TerminalOddReplies, C1FormsAndPaddingAreAnswersNotKeys)
{
    const TerminalReport none{};
    const TerminalReport sixels{true, true, false, 0, 0, 0, 0};
    // Only the graphics flag, as left by an answer to the query with id 31.
    const TerminalReport kitty{false, false, true, 0, 0, 0, 0};
    // Built by count, because a std::string made from the literal "\0" would end at the NUL and be
    // empty.
    const std::string nul(1, '\0');
    // Literals such as "\x9b" "A" are split because a hex escape takes in every hex digit after
    // it. In the case of the 7-bit string, 0x9C is the second byte of a UTF-8 letter: a reader
    // that ended the string there would hand out the q as a key. In the last case 0xC2 is first
    // held as a possible lead byte, then given back as a key once ESC follows, and the answer
    // after it is still read.
    const C1ReplyCase cases[] = {
        {"attributes after 0x9B", {"\x9b?63;1;4c"}, "", sixels},
        {"attributes after 0xC2 0x9B", {"\xc2\x9b?62;4c"}, "", sixels},
        {"UTF-8 CSI split after each byte", {"\xc2", "\x9b", "?6", "2;4c"}, "", sixels},
        {"cell size after 0x9B", {"\x9b" "6;13;6t"}, "", {false, false, false, 0, 0, 6, 13}},
        {"name in 8-bit DCS to 8-bit ST", {"\x90>|XTerm(379)\x9c"}, "", none, TerminalFamily::XTERM},
        {"name in UTF-8 DCS to UTF-8 ST", {"\xc2\x90>|foot(1.13.1)\xc2", "\x9c"}, "", none, TerminalFamily::FOOT},
        {"graphics in 8-bit APC to 8-bit ST", {"\x9fGi=31;OK\x9c"}, "", kitty},
        {"graphics in UTF-8 APC to ESC \\", {"\xc2\x9fGi=31;OK\x1b\\"}, "", kitty},
        {"unasked OSC in 8 bits, to BEL", {"\x9d" "11;rgb:0000/0000/0000\x07"}, "", none},
        {"a 7-bit string is not ended by 0x9C", {"\x1b]2;\xc4\x9cq\x1b\\"}, "", none},
        {"an 8-bit CSI cut short", {"\x9b?6"}, "", none},
        {"a lone 0x9B", {"\x9b"}, "", none},
        {"C1 controls that begin nothing", {"\x84\x9c\xc2\x85"}, "", none},
        {"NUL around and inside answers",
         {nul + nul + "\x1b[?6" + nul + "2;" + nul + "4c" + nul + "\x1b_Gi=31;" + nul + "OK\x1b\\" + nul}, "",
         {true, true, true, 0, 0, 0, 0}},
        {"NUL alone", {nul + nul}, "", none},
        {"NUL beside a key", {"q" + nul}, "q", none},
        {"an arrow after 0x9B", {"\x9b" "A"}, "\x9b" "A", none},
        {"F1 after 0x8F", {"\x8fP"}, "\x8fP", none},
        {"keys whose second byte is in the C1 range", {"\xc4\x80\xe2\x82\xac"}, "\xc4\x80\xe2\x82\xac", none},
        {"a key of 0xC2 and more", {"\xc2\xa3"}, "\xc2\xa3", none},
        {"0xC2 alone, given up at the end", {"\xc2"}, "\xc2", none},
        {"0xC2 and then ESC", {"\xc2\x1b[?62;4c"}, "\xc2", sixels},
    };
    for (const C1ReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        ReplyReader reader;
        EXPECT_EQ(keys_read(reader, c.reads), c.keys);
        EXPECT_FALSE(reader.holding());
        expect_same_sizes(reader.report(), c.report);
        // Checked for each case, so answers that carry no name must leave the family unknown.
        EXPECT_EQ(reader.report().family, c.family);
    }
}

// While a sequence has begun, the session waits for its rest: a short
// while where a key could be that short, longer where only an answer
// begins so.
TEST(TerminalOddReplies, WhatOnlyAnAnswerBegins)
{
    // The flag says whether only an answer can begin with these bytes. ESC _ may be Alt and _, but
    // ESC _ G is a graphics answer; ESC [ 1;5 may become an arrow with Ctrl, but no key begins
    // with ESC [ ?. 0xC2 alone may be the first half of a typed character such as 0xC2 0xA3, while
    // 0xC2 0x9B is a whole CSI.
    const std::pair<std::string, bool> cases[] = {
        {"\x1b", false},          {"\x1b[", false},         {"\x1b[1;5", false},
        {"\x1bO", false},         {"\x1b_", false},         {"\x1b[?", true},
        {"\x1b[6;-", true},       {"\x1b_G", true},         {"\x1b]11;", true},
        {"\x1b_Gi=31;OK\x1b", true}, {"\x9b", true},             {"\xc2\x9b", true},
        {"\x90>|", true},         {"\xc2", false},
    };
    for (const auto& [bytes, answer] : cases) {
        ReplyReader reader;
        // There is no flush here, so the reader is seen in the middle of the sequence: it hands
        // out no key yet and holds all it was given.
        EXPECT_EQ(reader.take(bytes), "");
        EXPECT_TRUE(reader.holding());
        EXPECT_EQ(reader.holding_answer(), answer) << testing::PrintToString(bytes);
    }
}

// ---- The sizes ------------------------------------------------------------------

constexpr int ODD_VALUES[] = {0, 1, -1, 2, 7, 30000, 100000, 65535, INT_MAX, INT_MIN,
                              MOST_CELLS, MOST_CELLS + 1, MOST_PIXELS, MOST_PIXELS + 1};

// Cells and pixels are judged apart: a bad cell count discards the whole size, while bad pixels
// are zeroed and the cell count beside them is kept.
TEST(TerminalBounds, SizesOutOfBoundsCountAsNotSaid)
{
    struct Case {
        TerminalSize size;
        TerminalSize kept;
    };
    // The pixels are also judged by the cell they make. 79 pixels over 80 columns give a cell 0
    // wide, and 1026 over 2 columns give 513, one past the 512 allowed; both lose the pixel height
    // too, though it was good. 1024 over 2 gives 512 and is kept.
    const Case cases[] = {
        {{80, 24, 800, 480}, {80, 24, 800, 480}},
        {{0, 24, 800, 480}, {}},
        {{80, -1, 800, 480}, {}},
        {{30000, 30000, 0, 0}, {}},
        {{65535, 65535, 65535, 65535}, {}},
        {{MOST_CELLS, MOST_CELLS, 0, 0}, {MOST_CELLS, MOST_CELLS, 0, 0}},
        {{80, 24, 65535, 65535}, {80, 24, 0, 0}},
        {{2, 1, 65535, 65535}, {2, 1, 0, 0}},
        {{80, 24, INT_MAX, 480}, {80, 24, 0, 0}},
        {{80, 24, 79, 480}, {80, 24, 0, 0}},  // a cell of no pixel
        {{1, 1, 1, 1}, {1, 1, 1, 1}},
        {{2, 2, 1024, 1024}, {2, 2, 1024, 1024}},
        {{2, 2, 1026, 1024}, {2, 2, 0, 0}},  // cells wider than the bound
        {{80, 24, MOST_PIXELS, MOST_PIXELS}, {80, 24, MOST_PIXELS, MOST_PIXELS}},
    };
    for (const Case& c : cases) {
        const TerminalSize got = within_bounds(c.size);
        // The cases have no names, so the size itself marks a failure.
        SCOPED_TRACE(testing::Message() << c.size.columns << "x" << c.size.rows << " "
                                        << c.size.pixel_width << "x" << c.size.pixel_height);
        EXPECT_EQ(got.columns, c.kept.columns);
        EXPECT_EQ(got.rows, c.kept.rows);
        EXPECT_EQ(got.pixel_width, c.kept.pixel_width);
        EXPECT_EQ(got.pixel_height, c.kept.pixel_height);
    }
}

// A size worked out from the terminal's answers is used only if it is in bounds itself; otherwise
// the kernel's pixels stand, or 0 where the kernel gave none.
TEST(TerminalBounds, AnswersOutOfBoundsFallBackToTheKernel)
{
    TerminalReport huge_cells;
    // 80 columns of this width would overflow an int, so the cell has to be refused before it is
    // multiplied.
    huge_cells.cell_width = INT_MAX;
    huge_cells.cell_height = INT_MAX;
    EXPECT_EQ(known_size({80, 24, 800, 480}, huge_cells).pixel_width, 800);
    TerminalReport big_cells;  // in bounds each, too large for 2048 columns
    big_cells.cell_width = 512;
    big_cells.cell_height = 512;
    // 2048 columns of 512 pixels would be 1048576 pixels wide, and the kernel said 0, so the width
    // stays unknown. The next line has 16 columns of 512, which make 8192 and are accepted.
    EXPECT_EQ(known_size({2048, 24, 0, 0}, big_cells).pixel_width, 0);
    EXPECT_EQ(known_size({16, 16, 0, 0}, big_cells).pixel_width, 8192);

    TerminalReport area;
    area.pixel_width = INT_MAX;
    area.pixel_height = INT_MAX;
    // The cell is worked out from the text area divided by the cell count. An area out of bounds
    // gives no cell, and neither do 65535 columns below; 800 pixels over 80 columns give 10.
    EXPECT_EQ(with_cell_size(area, {80, 24, 0, 0}).cell_width, 0);
    area.pixel_width = 800;
    area.pixel_height = 480;
    EXPECT_EQ(with_cell_size(area, {65535, 24, 0, 0}).cell_width, 0);
    EXPECT_EQ(with_cell_size(area, {80, 24, 0, 0}).cell_width, 10);
}

// Every size the kernel or the terminal may give: the layout stays on the
// screen and in bounds, and the encoders' sizes follow from it.
TEST(TerminalBounds, LayoutsOfOddSizesStayOnTheScreen)
{
    // 14 values in four places make 38416 sizes. The checks are ASSERTs, so the first bad size
    // ends the test instead of filling the log.
    for (int columns : ODD_VALUES)
        for (int rows : ODD_VALUES)
            for (int width : ODD_VALUES)
                for (int height : ODD_VALUES) {
                    const TerminalSize size{columns, rows, width, height};
                    SCOPED_TRACE(testing::Message() << columns << "x" << rows << " " << width << "x" << height);
                    const TerminalSize kept = within_bounds(size);
                    // The layout is given the raw size and has to bound it by itself; the bounded
                    // copy serves only as the measure. Where that copy has no columns or rows, the
                    // box may not have any either.
                    const CellBox box = fit_cells(size);
                    ASSERT_GE(box.column, 0);
                    ASSERT_LE(box.column + box.columns, kept.columns);
                    ASSERT_LE(box.row + box.rows, kept.rows);
                    const PixelLayout layout = fit_pixels(size, 6);
                    // A size that leaves no room for pixels is a valid outcome, and the other
                    // fields are then not looked at.
                    if (!layout.fits) continue;
                    ASSERT_LE(layout.box.column + layout.box.columns, kept.columns);
                    // One row fewer than for the half-block layout: on 24 rows the pixel box has
                    // to end by row 23, which leaves the last row free.
                    ASSERT_LE(layout.box.row + layout.box.rows, kept.rows - 1);
                    // The picture and its offset have to fit into the cells of the box, counted in
                    // pixels, or it would spill into cells outside the box.
                    ASSERT_LE(layout.offset_x + layout.image_width, layout.box.columns * layout.cell_width);
                    ASSERT_LE(layout.offset_y + layout.image_height, layout.box.rows * layout.cell_height);
                    ASSERT_LE(layout.image_width, MOST_PIXELS);
                    ASSERT_LE(layout.image_height, MOST_PIXELS);
                }
}

TEST(TerminalBounds, EncodersDrawNothingOutsideTheBounds)
{
    const IndexedPicture picture{};
    PixelLayout layout;
    // Set by hand, so that the encoders cannot rely on fit_pixels having refused the layout: they
    // have to check the sizes themselves and return an empty string.
    layout.fits = true;
    layout.image_width = 65535;
    layout.image_height = 65535;
    EXPECT_EQ(encode_kitty(picture, layout), "");
    EXPECT_EQ(encode_sixels(picture, layout), "");
    EXPECT_EQ(encode_sixel_rows(picture, layout, 0, 0, 6), "");
    layout.image_width = 40;
    layout.image_height = 30;
    // The image is now 40 by 30 and in bounds, so the negative offset alone has to make the result
    // empty.
    layout.offset_x = -1;
    EXPECT_EQ(encode_kitty(picture, layout), "");
    EXPECT_EQ(encode_sixel_rows(picture, layout, 0, 0, 6), "");
    layout.offset_x = 0;
    // The same layout with the offset back at 0 does draw, which shows that the offset caused the
    // empty results above.
    EXPECT_NE(encode_kitty(picture, layout), "");
    // The rows of a part: within the canvas (30 rows), in order.
    EXPECT_NE(encode_sixel_rows(picture, layout, 0, 6, 30), "");
    // The three numbers have to rise from 0 to at most 30. Each call breaks one rule: -6 lies
    // before the canvas, 6 comes after 0, 12 comes after 6, 31 is one row too many, and INT_MAX
    // would overflow if rounded up.
    EXPECT_EQ(encode_sixel_rows(picture, layout, -6, 0, 6), "");
    EXPECT_EQ(encode_sixel_rows(picture, layout, 6, 0, 12), "");
    EXPECT_EQ(encode_sixel_rows(picture, layout, 0, 12, 6), "");
    EXPECT_EQ(encode_sixel_rows(picture, layout, 0, 0, 31), "");
    EXPECT_EQ(encode_sixel_rows(picture, layout, 0, 0, INT_MAX), "");
}

}  // namespace
