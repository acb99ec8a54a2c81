// Pixels from inside tmux: the wrapping tmux passes on, the picture in
// parts placed at their rows, and the outer terminal's cursor read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "terminal/backend.h"
#include "terminal/passthrough.h"
#include "terminal/query.h"
#include "tests/terminal/terminal_sixel_decode.h"

namespace {

using namespace sixel_test;

TEST(TerminalPassthrough, EveryEscapeDoubledInsideOneWrapper)
{
    EXPECT_EQ(tmux_passthrough(""), "\x1bPtmux;\x1b\\");
    EXPECT_EQ(tmux_passthrough("\x1b[c"), "\x1bPtmux;\x1b\x1b[c\x1b\\");
    EXPECT_EQ(tmux_passthrough("a\x1b\x1b\\b"), "\x1bPtmux;a\x1b\x1b\x1b\x1b\\b\x1b\\");
    // The questions: the cursor, the cell size, the name and the secondary
    // attributes, then the device attributes; no kitty question.
    EXPECT_EQ(outer_terminal_questions(), tmux_passthrough("\x1b[6n\x1b[16t\x1b[>0q\x1b[>c\x1b[c"));
}

TEST(TerminalPassthrough, OnlyTmuxIsAskedToPassOn)
{
    const struct {
        std::vector<const char*> environment;
        bool tmux;
    } cases[] = {
        {{"TMUX=/tmp/tmux-0/default,1,0", "TERM=tmux-256color"}, true},
        {{"TMUX=/tmp/tmux-0/default,1,0", "TERM=screen"}, true},
        {{"TMUX=/tmp/tmux-0/default,1,0", "STY=1.pts-0.host"}, false},
        {{"STY=1.pts-0.host", "TERM=screen"}, false},
        {{"TERM=tmux-256color"}, false},
        {{"TMUX="}, false},
    };
    for (const auto& c : cases) {
        std::vector<const char*> environment = c.environment;
        environment.push_back(nullptr);
        EXPECT_EQ(inside_tmux(environment.data()), c.tmux) << c.environment.front();
    }
}

// The unwrapped strings of a passthrough drawing, each checked to be one
// whole wrapper with its escapes doubled.
std::vector<std::string> unwrapped_parts(const std::string& drawing)
{
    std::vector<std::string> parts;
    const std::string start = "\x1bPtmux;";
    std::size_t at = 0;
    while (at < drawing.size()) {
        EXPECT_EQ(drawing.compare(at, start.size(), start), 0) << "a part at byte " << at;
        at += start.size();
        std::string inside;
        for (;; ++at) {
            if (at + 1 >= drawing.size()) {
                ADD_FAILURE() << "a wrapper left open";
                return parts;
            }
            if (drawing[at] != '\x1b') {
                inside += drawing[at];
            } else if (drawing[at + 1] == '\x1b') {
                inside += drawing[++at];
            } else {
                EXPECT_EQ(drawing[at + 1], '\\');
                at += 2;
                break;
            }
        }
        parts.push_back(inside);
    }
    return parts;
}

IndexedPicture scattered_picture(std::uint32_t seed)
{
    IndexedPicture picture;
    for (std::uint8_t& component : picture.colours) component = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    for (std::uint8_t& pixel : picture.pixels) pixel = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 16);
    return picture;
}

// Every part moves the outer cursor to a cell of the picture's column and
// draws a sixel image there, no part longer than tmux takes at once (for
// pictures whose every band fits); the parts
// put together, each where its cell is, are the picture as one image.
TEST(TerminalPassthrough, PartsAtTheirRowsMakeThePicture)
{
    const IndexedPicture picture = scattered_picture(11);
    for (const TerminalSize& size : {TerminalSize{100, 40, 600, 520}, TerminalSize{60, 39, 420, 663},
                                     TerminalSize{240, 70, 3840, 2100}}) {
        const PixelLayout layout = fit_pixels(size, 1);
        ASSERT_TRUE(layout.fits);
        SCOPED_TRACE(testing::Message() << "cells of " << layout.cell_width << "x" << layout.cell_height);
        const SixelImage whole = decode_sixels(encode_sixels(picture, layout));
        constexpr int COLUMN = 7, ROW = 3;
        std::vector<std::vector<int>> pixels(whole.pixels.size(), std::vector<int>(static_cast<std::size_t>(whole.width), NONE));
        const std::size_t budget = passthrough_part_bytes(size);
        std::string drawing;
        for (const std::string& wrapped : passthrough_sixels(picture, layout, COLUMN, ROW, budget)) {
            EXPECT_EQ(unwrapped_parts(wrapped).size(), 1u);
            drawing += wrapped;
        }
        for (const std::string& part : unwrapped_parts(drawing)) {
            EXPECT_LE(part.size(), 1024u * 1024u) << "longer than tmux takes";
            int row = 0, column = 0;
            ASSERT_EQ(std::sscanf(part.c_str(), "\x1b[%d;%dH", &row, &column), 2) << part.substr(0, 20);
            EXPECT_EQ(column, COLUMN + 1);
            const SixelImage image = decode_sixels(part);
            EXPECT_EQ(image.registers, whole.registers);
            EXPECT_EQ(image.width, whole.width);
            ASSERT_GE(row - 1 - ROW, 0);
            const std::size_t top = static_cast<std::size_t>((row - 1 - ROW) * layout.cell_height);
            int drawn_rows = 0;
            for (const std::vector<int>& line : image.pixels)
                drawn_rows += std::any_of(line.begin(), line.end(), [](int p) { return p != NONE; });
            if (drawn_rows > 6) {
                EXPECT_LE(part.size(), budget) << "more than a band, yet over the budget";
            }
            for (std::size_t y = 0; y < image.pixels.size() && top + y < pixels.size(); ++y)
                for (std::size_t x = 0; x < image.pixels[y].size(); ++x)
                    if (image.pixels[y][x] != NONE) {
                        EXPECT_EQ(pixels[top + y][x], NONE) << "drawn twice at " << x << "," << top + y;
                        pixels[top + y][x] = image.pixels[y][x];
                    }
        }
        EXPECT_TRUE(pixels == whole.pixels) << "the parts together are not the picture";
    }
}

// The outer terminal's answer to where its cursor is, taken while asked
// for (it has the form of F3 with modifiers): split across reads, in
// bounds, once; unasked, or after its answer, the same bytes are a key.
TEST(TerminalPassthrough, TheCursorsPlaceIsAnAnswerWhenAsked)
{
    ReplyReader reader;
    EXPECT_EQ(reader.take("\x1b[25;7R"), "\x1b[25;7R") << "unasked, a key";
    reader.expect_cursor(true);
    EXPECT_EQ(reader.take("\x1b[25;"), "");
    EXPECT_EQ(reader.take("7Rq\x1b[?63;4c"), "q");
    EXPECT_EQ(reader.report().cursor_row, 25);
    EXPECT_EQ(reader.report().cursor_column, 7);
    EXPECT_EQ(reader.attribute_answers(), 1);
    EXPECT_EQ(reader.take("\x1b[1;2R"), "\x1b[1;2R") << "answered already, a key";
    EXPECT_EQ(reader.take("\x1b[?5R\x1b[A"), "\x1b[A") << "a private report is no key";
}

// Out of bounds or malformed, the answer is not taken for the cursor's
// place (it stays a key where it has a key's form) and the cursor is still
// asked for; a new question forgets the last place.
TEST(TerminalPassthrough, TheCursorsPlaceOnlyWithinBounds)
{
    const char* const not_places[] = {"\x1b[0;5R", "\x1b[5;0R", "\x1b[2049;5R", "\x1b[5;2049R",
                                      "\x1b[99999999999;5R", "\x1b[5R", "\x1b[5;6;7R", "\x1b[;5R"};
    for (const char* bytes : not_places) {
        ReplyReader reader;
        reader.expect_cursor(true);
        EXPECT_EQ(reader.take(bytes), bytes) << "taken as a place: " << bytes + 1;
        EXPECT_EQ(reader.report().cursor_row, 0) << bytes + 1;
        EXPECT_EQ(reader.take("\x1b[2048;2048R"), "") << bytes + 1;
        EXPECT_EQ(reader.report().cursor_row, 2048) << bytes + 1;
        reader.expect_cursor(true);
        EXPECT_EQ(reader.report().cursor_row, 0) << "the last place kept for a new question";
    }
}

}  // namespace

// tmux's cursor in its pane and the outer terminal's, asked one after the
// other with nothing moving the cursor, give the pane's place on the outer
// screen; without both, or with the outer cursor above or left of the
// pane's, no place is known.
TEST(TerminalPassthrough, ThePanesOriginFromBothCursors)
{
    const struct {
        int tmux_row, tmux_column, outer_row, outer_column;
        std::optional<PaneOrigin> want;
    } cases[] = {
        {3, 1, 14, 41, PaneOrigin{40, 11}},
        {5, 7, 5, 7, PaneOrigin{0, 0}},
        {0, 0, 5, 7, std::nullopt},
        {5, 7, 0, 0, std::nullopt},
        {5, 7, 4, 9, std::nullopt},
        {5, 7, 9, 6, std::nullopt},
    };
    for (const auto& each : cases) {
        TerminalReport tmux, outer;
        tmux.cursor_row = each.tmux_row;
        tmux.cursor_column = each.tmux_column;
        outer.cursor_row = each.outer_row;
        outer.cursor_column = each.outer_column;
        const std::optional<PaneOrigin> have = pane_origin(tmux, outer);
        const std::string name = "tmux " + std::to_string(each.tmux_row) + ";" + std::to_string(each.tmux_column) +
                                 ", outer " + std::to_string(each.outer_row) + ";" +
                                 std::to_string(each.outer_column);
        ASSERT_EQ(have.has_value(), each.want.has_value()) << name;
        if (!have) continue;
        EXPECT_EQ(have->column, each.want->column) << name;
        EXPECT_EQ(have->row, each.want->row) << name;
    }
}
