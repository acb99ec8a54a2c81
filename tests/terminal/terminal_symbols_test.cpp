// The picture in symbols: the cells chafa is given are the frame's own
// pixels, whatever the bands the box is cut into.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sched.h>

#include "terminal/backend.h"

namespace {

using Rgb = std::array<int, 3>;

// One cell as a terminal would show it: its character and its colours.
struct Cell {
    char32_t character = U' ';
    // -1 lies outside the range of a colour component and marks a colour not set since the last
    // reset.
    Rgb foreground{-1, -1, -1};
    Rgb background{-1, -1, -1};
    // Tells a space that was written from a cell never touched, as both hold U' '.
    bool drawn = false;
    bool operator==(const Cell&) const = default;
};

// The screen a drawing of cursor moves, direct colours and inverse video,
// repeats and UTF-8 text leaves (inverse cells are kept with their colours
// as shown); any other sequence fails the test.
class Screen {
public:
    Screen(int columns, int rows) : columns_(columns), cells_(static_cast<std::size_t>(columns * rows)) {}

    // Both branches move `at` forward: control returns the position after its sequence, decode
    // advances it by reference.
    void play(std::string_view out)
    {
        for (std::size_t at = 0; at < out.size();) {
            if (out[at] == '\x1b') {
                at = control(out, at);
            } else {
                put(decode(out, at));
            }
        }
    }

    const std::vector<Cell>& cells() const { return cells_; }

private:
    std::size_t control(std::string_view out, std::size_t at)
    {
        EXPECT_EQ(out.substr(at, 2), "\x1b[");
        std::size_t end = at + 2;
        while (end < out.size() && (out[end] < 0x40 || out[end] > 0x7e)) ++end;
        // Starts with one 0, so a missing parameter counts as 0; "5;3H" gives {5, 3}.
        std::vector<int> numbers{0};
        for (char c : out.substr(at + 2, end - at - 2)) {
            if (c == ';') numbers.push_back(0);
            else numbers.back() = numbers.back() * 10 + (c - '0');
        }
        switch (out[end]) {
        // Positions in the sequence count from 1, the members from 0: "5;3H" sets row_ to 4 and
        // column_ to 2.
        case 'H': row_ = numbers[0] - 1, column_ = numbers.size() > 1 ? numbers[1] - 1 : 0; break;
        case 'm': colours(numbers); break;
        // Each put stores the same last_ again, so "A" followed by "3b" fills four cells.
        case 'b': for (int i = 0; i < numbers[0]; ++i) put(last_); break;
        // Erasing is accepted but changes no cell.
        case 'J': break;
        default: ADD_FAILURE() << "unexpected sequence " << out.substr(at + 1, end - at);
        }
        return end + 1;
    }

    void colours(const std::vector<int>& numbers)
    {
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            if (numbers[i] == 0) pen_ = Cell{}, inverse_ = false;
            if (numbers[i] == 7 || numbers[i] == 27) inverse_ = numbers[i] == 7;
            if ((numbers[i] == 38 || numbers[i] == 48) && i + 4 < numbers.size() && numbers[i + 1] == 2) {
                (numbers[i] == 38 ? pen_.foreground : pen_.background) = {numbers[i + 2], numbers[i + 3], numbers[i + 4]};
                // Skips the mode and the three components, so that a 0 or 7 inside a colour is not
                // taken for a reset or inverse video.
                i += 4;
            }
        }
    }

    // The lead byte gives the count of continuation bytes and its own payload bits. For E2 96 88,
    // `more` is 2 and the mask 0x0f, so the code grows from 0x2 to 0x96 to 0x2588.
    static char32_t decode(std::string_view out, std::size_t& at)
    {
        const auto lead = static_cast<unsigned char>(out[at++]);
        const int more = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
        char32_t code = more == 0 ? lead : lead & (0x3f >> more);
        for (int i = 0; i < more && at < out.size(); ++i) code = code << 6 | (static_cast<unsigned char>(out[at++]) & 0x3f);
        return code;
    }

    void put(char32_t character)
    {
        last_ = character;
        const std::size_t place = static_cast<std::size_t>(row_ * columns_ + column_);
        ASSERT_LT(place, cells_.size()) << "drawn outside the screen";
        // The pen keeps its colours unswapped and the swap happens here, so two drawings that look
        // alike compare equal whether or not one used inverse video.
        cells_[place] = inverse_ ? Cell{character, pen_.background, pen_.foreground, true}
                                 : Cell{character, pen_.foreground, pen_.background, true};
        ++column_;
    }

    int columns_;
    std::vector<Cell> cells_;
    int row_ = 0, column_ = 0;
    Cell pen_;
    bool inverse_ = false;
    char32_t last_ = U' ';
};

// A frame of three upright stripes in three colours, the edges between
// them falling inside cells.
IndexedPicture stripes(const std::array<Rgb, 3>& colours)
{
    IndexedPicture picture;
    // The colours are flat triples: stripe 1 takes entries 3 to 5.
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t c = 0; c < 3; ++c) picture.colours[i * 3 + c] = static_cast<std::uint8_t>(colours[i][c]);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        const std::size_t x = i % FRAME_WIDTH;
        picture.pixels[i] = x < 101 ? 0 : x < 203 ? 1 : 2;
    }
    return picture;
}

// A frame where every cell differs from its neighbours.
IndexedPicture busy_picture()
{
    IndexedPicture picture;
    // Keeps bits 24 to 31 of the product: i = 1 gives 0x9e. The values depend on i alone, so each
    // call builds the same picture.
    for (std::size_t i = 0; i < picture.colours.size(); ++i)
        picture.colours[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = static_cast<std::uint8_t>((i * 40503u) >> 7);
    return picture;
}

// The screen drawn in symbols with the program allowed onto `processors`
// processors (so into that many threads, and bands).
std::vector<Cell> drawn_on(int processors, const IndexedPicture& picture, const TerminalSize& size)
{
    // The mask belongs to the calling thread and is inherited by threads it starts, so it must be
    // narrowed before draw_picture runs.
    cpu_set_t saved, few;
    sched_getaffinity(0, sizeof saved, &saved);
    CPU_ZERO(&few);
    // Takes the first permitted processors. Where fewer than `processors` are permitted, it takes
    // them all.
    for (int cpu = 0, set = 0; cpu < CPU_SETSIZE && set < processors; ++cpu)
        if (CPU_ISSET(cpu, &saved)) CPU_SET(cpu, &few), ++set;
    sched_setaffinity(0, sizeof few, &few);
    const char* environment[] = {"TERM=xterm-256color", "COLORTERM=truecolor", nullptr};
    const std::optional<std::string> out = draw_picture(picture, size, TerminalCapabilities{}, environment);
    // Restored before the next call, which would otherwise pick from the narrowed set.
    sched_setaffinity(0, sizeof saved, &saved);
    Screen screen(size.columns, size.rows);
    if (out) screen.play(*out);
    return screen.cells();
}

// The drawing on one processor is the reference. Cell equality covers character, both colours and
// `drawn`, so a band that shifts or misses a cell shows up.
TEST(TerminalSymbols, TheSameCellsWhateverTheBands)
{
    const TerminalSize size{113, 41, 0, 0};
    const IndexedPicture picture = busy_picture();
    const std::vector<Cell> alone = drawn_on(1, picture, size);
    for (int processors : {2, 7, 32}) {
        EXPECT_EQ(drawn_on(processors, picture, size), alone) << processors << " processors";
    }
}

// A colour blended from two stripes would not be in the set of three, so an exact lookup catches
// mixing at the edges.
TEST(TerminalSymbols, CellsAcrossAnEdgeHaveTheFramesColoursExactly)
{
    const std::array<Rgb, 3> colours{{{203, 77, 12}, {28, 142, 251}, {250, 250, 250}}};
    const std::vector<Cell> cells = drawn_on(4, stripes(colours), TerminalSize{77, 29, 0, 0});
    const std::set<Rgb> frame_colours(colours.begin(), colours.end());
    std::size_t drawn = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (!cells[i].drawn) continue;
        ++drawn;
        // A space shows only its background and a full block only its foreground; the hidden
        // colour is not checked.
        const bool solid = cells[i].character == U' ' || cells[i].character == U'\u2588';
        const Rgb shown = cells[i].character == U' ' ? cells[i].background : cells[i].foreground;
        EXPECT_TRUE(frame_colours.contains(shown)) << "cell " << i % 77 << "," << i / 77;
        if (!solid) {
            EXPECT_TRUE(frame_colours.contains(cells[i].background)) << "cell " << i % 77 << "," << i / 77;
        }
    }
    // Undrawn cells are skipped above, so this keeps an empty drawing from passing: of 77 x 29 =
    // 2233 cells at least 1117 must be drawn.
    EXPECT_GT(drawn, cells.size() / 2);
}

}  // namespace
