// Conformance against gdk-pixbuf's public GIF test suite (Debian package
// gdk-pixbuf-tests). Every .gif of the suite is a case of the table below:
// it is read in-process and our frame, seen through our final palette, is
// compared with the suite's last expected frame. Where this program's own
// rules give another result, the case says which rule and why, and checks
// that rule instead. A file of the suite missing from the table, or a case
// whose file is missing from the suite, fails; so does a missing suite.
#include <algorithm>
#include <cstdint>
#include <cctype>
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/conformance/gif_layout.h"
#include "tests/conformance/suite_files.h"
#include "tests/support/run_gif.h"

namespace {

// Each row of the table becomes one parameterised test that reads the GIF and its .conf, runs the
// reader and takes one of two paths. A refusal is judged by status, nothing shown and message
// alone. For a shown picture the file's layout is read into layout_, one want per screen pixel is
// built in wants_, and the screen, the rest of the frame and the palette are compared in turn.
// That order matters, because the wants and the comparisons take their size from layout_. A
// separate test holds the table against the suite's directory.
const std::string SUITE_DIR = TGVIEW_GIF_SUITE_DIR;

// What a case expects of our run.
enum class Want {
    // The suite's last frame: its colour wherever its alpha is 255, and
    // index 0 (nothing drawn on the cleared frame) wherever its alpha is 0.
    SUITE_FRAME,
    // Another frame of the suite (`detail`), compared the same way: the
    // picture our rules draw for this file.
    OTHER_FRAME,
    // The suite's last frame with each colour taken back to its index
    // through the colour map in force for its image, and shown through the
    // palette the file's last colour map left.
    OWN_MAPS,
    // These palette indices over the whole screen, row by row.
    INDICES,
    // Status 1, with `detail` in the output and nothing shown.
    REFUSED,
};

// An aggregate filled in field order. The pointers own nothing, so whatever a row points at must
// live as long as the tests do: string literals, or strings defined at namespace scope.
struct Case {
    const char* name;  // the suite's NAME.gif
    Want want;
    const char* why;          // every case but SUITE_FRAME: the rule that differs
    // Searched for as a part of the output when REFUSED, opened as a file of the suite when
    // OTHER_FRAME. An INDICES row gives "" here only to reach the field after it.
    const char* detail = "";  // OTHER_FRAME: the frame's file; REFUSED: the message
    // Read for INDICES only. It must hold exactly width x height entries, so an empty list is
    // right for a screen with no pixels.
    std::vector<int> indices = {};
};

// How gtest names a case in its messages.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name << ".gif";
}

std::vector<int> filled(int index, int count)
{
    // The parentheses choose the count-and-value constructor; braces would ask for a list of two
    // elements instead.
    return std::vector<int>(static_cast<std::size_t>(count), index);
}

// The messages are matched with their final line break, so text added before the end of the line
// in the reader's message makes these cases fail.
constexpr const char* OUTSIDE = "The image does not fit inside the picture's screen.\n";
constexpr const char* SHORT_MAP = "Cannot read the image's colour map.\n";
constexpr const char* UNDECODABLE = "The image data cannot be decoded (error 1).\n";
// Shared by the two dispose cases, which end on the same picture once disposal is left out.
constexpr const char* NO_DISPOSAL_FRAME = "animation-fill.3.rgba";

// Builds the whole two-line message: too_large(1, 65535) starts "The picture's screen of 1 x 65535
// pixels". The limits are plain text here and do not follow MAX_SCREEN_WIDTH and
// MAX_SCREEN_HEIGHT.
std::string too_large(int width, int height)
{
    return "The picture's screen of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels is too large.\nAt most 320 x 200 pixels can be shown.\n";
}
// These are named objects because the table keeps their c_str(); a temporary string would leave it
// a dangling pointer. They must stay above CASES, as objects of one source file are initialised in
// the order of their definition.
const std::string TOO_LARGE_WIDTH = too_large(65535, 1);
const std::string TOO_LARGE_HEIGHT = too_large(1, 65535);
const std::string TOO_LARGE_BOTH = too_large(65535, 65535);

// Fields a row leaves out take their defaults. A SUITE_FRAME row has an empty reason and all other
// rows must give one; ListsEverySuiteFileOnce checks both directions.
const Case CASES[] = {
    {"255-codes", Want::SUITE_FRAME, ""},
    {"4095-codes", Want::SUITE_FRAME, ""},
    {"4095-codes-clear", Want::SUITE_FRAME, ""},
    {"all-blues", Want::SUITE_FRAME, ""},
    {"all-greens", Want::SUITE_FRAME, ""},
    {"all-reds", Want::SUITE_FRAME, ""},
    {"animation", Want::SUITE_FRAME, ""},
    {"animation-multi-image", Want::SUITE_FRAME, ""},
    {"animation-multi-image-explicit-zero-delay", Want::SUITE_FRAME, ""},
    {"animation-no-delays", Want::SUITE_FRAME, ""},
    {"animation-speed", Want::SUITE_FRAME, ""},
    {"animation-zero-delays", Want::SUITE_FRAME, ""},
    {"comment", Want::SUITE_FRAME, ""},
    {"depth1", Want::SUITE_FRAME, ""},
    {"depth2", Want::SUITE_FRAME, ""},
    {"depth3", Want::SUITE_FRAME, ""},
    {"depth4", Want::SUITE_FRAME, ""},
    {"depth5", Want::SUITE_FRAME, ""},
    {"depth6", Want::SUITE_FRAME, ""},
    {"depth7", Want::SUITE_FRAME, ""},
    {"depth8", Want::SUITE_FRAME, ""},
    {"disabled-transparent", Want::SUITE_FRAME, ""},
    {"dispose-keep", Want::SUITE_FRAME, ""},
    {"dispose-none", Want::SUITE_FRAME, ""},
    {"dispose-restore-background", Want::OTHER_FRAME,
     "disposal is not applied: the 1x1 images are not erased to the background after "
     "each other, so all four pixels stay white, the last frame of the animation without "
     "disposal",
     NO_DISPOSAL_FRAME},
    {"dispose-restore-previous", Want::OTHER_FRAME,
     "disposal is not applied: the 1x1 images are not undone after each other, so all four "
     "pixels end white, the last frame of the animation without disposal",
     NO_DISPOSAL_FRAME},
    {"double-clears", Want::SUITE_FRAME, ""},
    {"extra-data", Want::SUITE_FRAME, ""},
    {"extra-pixels", Want::SUITE_FRAME, ""},
    {"four-colors", Want::SUITE_FRAME, ""},
    {"gif87a", Want::SUITE_FRAME, ""},
    {"gif87a-animation", Want::SUITE_FRAME, ""},
    {"high-color", Want::OWN_MAPS,
     "the picture is shown with the palette the last colour map left: the four 16x16 "
     "images each bring their own 256-colour map, and all four show through the fourth"},
    {"icc-color-profile", Want::SUITE_FRAME, ""},
    {"icc-color-profile-empty", Want::SUITE_FRAME, ""},
    {"image-inside-bg", Want::SUITE_FRAME, ""},
    {"image-outside-bg", Want::REFUSED,
     "an image outside the screen is refused: the 2x2 image at (2, 2) lies wholly outside "
     "the 2x2 screen",
     OUTSIDE},
    {"image-overlap-bg", Want::REFUSED,
     "an image outside the screen is refused: the 2x2 image at (1, 1) overruns the 2x2 "
     "screen",
     OUTSIDE},
    {"image-zero-height", Want::REFUSED,
     "a colour map cut short by the end of the file is refused: the 1x0 image's flags "
     "announce a 2-entry local map and only the trailer follows",
     SHORT_MAP},
    {"image-zero-size", Want::REFUSED,
     "a colour map cut short by the end of the file is refused: the 0x0 image's flags "
     "announce a 2-entry local map and only the trailer follows",
     SHORT_MAP},
    {"image-zero-width", Want::REFUSED,
     "an LZW root size above 9 is refused: the 0x1 image has no data, so the trailer byte "
     "(59) that follows its descriptor is read as the root size",
     UNDECODABLE},
    {"images-combine", Want::SUITE_FRAME, ""},
    {"images-overlap", Want::SUITE_FRAME, ""},
    {"interlace", Want::SUITE_FRAME, ""},
    {"invalid-ascii-comment", Want::SUITE_FRAME, ""},
    {"invalid-background", Want::SUITE_FRAME, ""},
    {"invalid-code", Want::INDICES,
     "the suite expects no frame for data whose first code, 7, is no pixel value; we "
     "decode as if after a clear code: that first code is delivered as pixel 7, and the "
     "next 7, above the next free code 6, stands for the previous string plus its first "
     "byte, that string read from entry 7, never written and so 0 in the zeroed table: "
     "0, 0, 7. Indices 0 and 7 are both black with the 2-entry map",
     "", {7, 0, 0, 7}},
    {"invalid-colors", Want::INDICES,
     "the suite expects no frame for a pixel beyond the 2-entry map; we show index 2 "
     "through the palette, black because no map wrote entry 2",
     "", {2}},
    {"invalid-transparent", Want::SUITE_FRAME, ""},
    {"invalid-utf8-comment", Want::SUITE_FRAME, ""},
    {"large-codes", Want::SUITE_FRAME, ""},
    {"large-comment", Want::SUITE_FRAME, ""},
    {"local-color-table", Want::SUITE_FRAME, ""},
    {"loop-animexts", Want::SUITE_FRAME, ""},
    {"loop-buffer", Want::SUITE_FRAME, ""},
    {"loop-buffer_max", Want::SUITE_FRAME, ""},
    {"loop-infinite", Want::SUITE_FRAME, ""},
    {"loop-max", Want::SUITE_FRAME, ""},
    {"loop-once", Want::SUITE_FRAME, ""},
    {"many-clears", Want::SUITE_FRAME, ""},
    {"max-codes", Want::REFUSED,
     "an LZW root size above 9 is refused: the image's data starts with root size 11",
     UNDECODABLE},
    {"max-height", Want::REFUSED, "a screen over 320x200 is refused: 1x65535",
     TOO_LARGE_HEIGHT.c_str()},
    {"max-size", Want::REFUSED, "a screen over 320x200 is refused: 65535x65535",
     TOO_LARGE_BOTH.c_str()},
    {"max-width", Want::REFUSED, "a screen over 320x200 is refused: 65535x1",
     TOO_LARGE_WIDTH.c_str()},
    {"missing-pixels", Want::SUITE_FRAME, ""},
    {"no-clear", Want::SUITE_FRAME, ""},
    {"no-clear-and-eoi", Want::SUITE_FRAME, ""},
    {"no-data", Want::SUITE_FRAME, ""},
    {"no-eoi", Want::SUITE_FRAME, ""},
    {"no-global-color-table", Want::SUITE_FRAME, ""},
    {"nul-application-extension", Want::SUITE_FRAME, ""},
    {"nul-comment", Want::SUITE_FRAME, ""},
    {"overflow-codes", Want::REFUSED,
     "an LZW root size above 9 is refused (the suite expects no frame either): root size 12",
     UNDECODABLE},
    {"overflow-codes-max", Want::REFUSED,
     "an LZW root size above 9 is refused (the suite expects no frame either): root size 255",
     UNDECODABLE},
    {"plain-text", Want::INDICES,
     "the suite expects no frame; we skip the plain-text extension like any other and "
     "show the 40x8 image, every pixel index 0",
     "", filled(0, 40 * 8)},
    {"transparent", Want::OTHER_FRAME,
     "transparency is not applied: the transparent pixel shows its index's red, the "
     "picture of four-colors.gif",
     "four-colors.rgba"},
    {"unknown-application-extension", Want::SUITE_FRAME, ""},
    {"unknown-extension", Want::SUITE_FRAME, ""},
    {"xmp-data", Want::SUITE_FRAME, ""},
    {"xmp-data-empty", Want::SUITE_FRAME, ""},
    {"zero-height", Want::INDICES,
     "the suite expects no frame for an empty screen; a 1x0 screen fits 320x200 and the "
     "picture is shown with no pixel on it",
     "", {}},
    {"zero-size", Want::INDICES,
     "the suite expects no frame for an empty screen; a 0x0 screen fits 320x200 and the "
     "picture is shown with no pixel on it",
     "", {}},
    {"zero-width", Want::INDICES,
     "the suite expects no frame for an empty screen; a 0x1 screen fits 320x200 and the "
     "picture is shown with no pixel on it",
     "", {}},
};

// What one pixel of the screen must be: an index of our frame, or a colour
// of our frame seen through our palette.
struct PixelWant {
    // Says which of the two fields below counts. The defaults together mean "index 0", which
    // wants_from_frame relies on for pixels where nothing is drawn.
    enum { INDEX, COLOUR } kind = INDEX;
    int index = 0;
    // Read only when kind is COLOUR; an INDEX want leaves it at its default.
    suite::Rgb colour{};
};

std::string hex(const suite::Rgb& colour)
{
    // Room for '#', six hex digits and the terminating zero: red 255, green 0, blue 16 gives
    // "#ff0010".
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

// There is no range check: callers pass either a pixel taken from the frame or a counter below
// PALETTE_SIZE.
suite::Rgb colour_of(const Palette& palette, int index)
{
    const auto i = static_cast<std::size_t>(index);
    return {palette.red[i], palette.green[i], palette.blue[i]};
}

int frame_index(const GifRun& run, int x, int y)
{
    // Rows lie FRAME_WIDTH apart however narrow the picture's screen is, so (1, 1) of a 2x2
    // picture is at FRAME_WIDTH + 1, not at 3.
    return run.frame.pixels[static_cast<std::size_t>(FRAME_WIDTH * y + x)];
}

std::string run_summary(const GifRun& run)
{
    // The status is given only for a run that ended, as in "status 1, nothing shown"; a run that
    // came back with its picture reads "no end, shown".
    return (run.ended ? "status " + std::to_string(run.status) : std::string("no end")) +
           (run.shown ? ", shown" : ", nothing shown");
}

// The last image in file order that covers (x, y), or nullptr.
const suite::ImageLayout* image_at(const suite::GifLayout& layout, int x, int y)
{
    // Searched from the back because a later image paints over an earlier one. The right and
    // bottom bounds are exclusive: an image 2 wide at left 1 covers columns 1 and 2, and one of
    // zero width or height covers nothing. The pointer returned points into the layout and is good
    // only while that lives.
    for (auto image = layout.images.rbegin(); image != layout.images.rend(); ++image)
        if (x >= image->left && x < image->left + image->width && y >= image->top &&
            y < image->top + image->height)
            return &*image;
    return nullptr;
}

// gtest makes a new fixture object for each case, so no layout or wants carry over from one file
// to the next. The helpers that can fail return an AssertionResult, since a fatal ASSERT works
// only in functions returning void; the test body turns it into a fatal failure.
class Conformance : public testing::TestWithParam<Case> {
protected:
    std::string path(const std::string& name) const { return SUITE_DIR + "/" + name; }
    std::string gif_name() const { return std::string(GetParam().name) + ".gif"; }
    // Means something only once the test body has filled layout_.
    int screen_pixels() const { return layout_.width * layout_.height; }

    // The colour our rules show for a colour the suite draws at (x, y): its
    // index in the map of the image there, through the final palette.
    testing::AssertionResult through_own_map(int x, int y, suite::Rgb& colour) const
    {
        const suite::ImageLayout* image = image_at(layout_, x, y);
        if (!image) return testing::AssertionFailure() << "no image covers the pixel";
        const auto& map = image->map;
        const auto found = std::find(map.begin(), map.end(), colour);
        // The colour must stand in the map exactly once. With none there is no index, and with two
        // the index drawn cannot be told from the colour, so the case fails rather than pick one.
        // The second search starts at found + 1, which is valid because the first test has ruled
        // out the end.
        if (found == map.end() || std::find(found + 1, map.end(), colour) != map.end())
            return testing::AssertionFailure() << hex(colour) << " is not once in its map";
        // Overwrites the caller's colour, and only on success: a colour found at entry 5 of its
        // image's map becomes entry 5 of the final palette.
        colour = layout_.final_palette[static_cast<std::size_t>(found - map.begin())];
        return testing::AssertionSuccess();
    }

    // Wants from an expected RGBA frame of the screen: its colour where
    // alpha is 255; index 0, the cleared frame, where nothing is drawn.
    testing::AssertionResult wants_from_frame(const std::string& frame_file, bool own_maps)
    {
        const auto rgba = suite::read_file(path(frame_file));
        if (!rgba) return testing::AssertionFailure() << "cannot read " << frame_file;
        // This check keeps the loop below inside the data: a 2x2 screen needs exactly 16 bytes, an
        // empty screen none.
        if (rgba->size() != 4 * static_cast<std::size_t>(screen_pixels()))
            return testing::AssertionFailure() << frame_file << " holds " << rgba->size()
                                               << " bytes, not 4 per pixel of the screen";
        for (int pixel = 0; pixel < screen_pixels(); ++pixel) {
            // Four bytes per pixel: red, green, blue, alpha.
            const std::uint8_t* at = rgba->data() + 4 * pixel;
            PixelWant& want = wants_[static_cast<std::size_t>(pixel)];
            // Leaves the default want, index 0, that compute_wants put there.
            if (at[3] == 0) continue;
            // A partly transparent pixel fits neither kind of want, so it is an error in the
            // expected data. The unary plus prints the alpha as a number instead of a character.
            if (at[3] != 255)
                return testing::AssertionFailure() << frame_file << " has alpha " << +at[3];
            want = {PixelWant::COLOUR, 0, {at[0], at[1], at[2]}};
            if (!own_maps) continue;
            // Pixels are numbered row by row: on a screen 2 wide, pixel 3 is (1, 1). A zero width
            // never gets here, as the loop then has no passes.
            const int x = pixel % layout_.width;
            const int y = pixel / layout_.width;
            // want.colour goes in by reference, so success replaces the suite's colour with the
            // one our palette shows for the same index.
            if (auto mapped = through_own_map(x, y, want.colour); !mapped)
                return mapped << " at (" << x << ", " << y << ")";
        }
        return testing::AssertionSuccess();
    }

    // Needs layout_ to be set, and leaves exactly one want per screen pixel in wants_ for
    // compare_screen.
    testing::AssertionResult compute_wants(const Case& c, const suite::Conf& conf)
    {
        // Every pixel starts as "index 0"; the frame cases then overwrite only the opaque ones.
        wants_.assign(static_cast<std::size_t>(screen_pixels()), PixelWant{});
        switch (c.want) {
        case Want::SUITE_FRAME:
            return wants_from_frame(suite::last_frame_pixels(conf), false);
        case Want::OTHER_FRAME:
            return wants_from_frame(c.detail, false);
        case Want::OWN_MAPS:
            return wants_from_frame(suite::last_frame_pixels(conf), true);
        case Want::INDICES:
            // Unequal lengths would make the loop below read past the case's list or leave part of
            // it unchecked. The plain-text case, for example, gives 40 x 8 = 320 indices.
            if (c.indices.size() != wants_.size())
                return testing::AssertionFailure() << "the case gives " << c.indices.size()
                                                   << " indices for " << wants_.size() << " pixels";
            for (std::size_t i = 0; i < wants_.size(); ++i)
                wants_[i] = {PixelWant::INDEX, c.indices[i]};
            return testing::AssertionSuccess();
        // The test body returns before this call for a refused file, so coming here is reported as
        // a failure.
        case Want::REFUSED:
            break;
        }
        return testing::AssertionFailure() << "a refused file has no pixels";
    }

    // Reports the first pixel of the screen that differs from its want.
    void compare_screen(const GifRun& run) const
    {
        int differing = 0;
        std::string first;
        for (int pixel = 0; pixel < screen_pixels(); ++pixel) {
            const int x = pixel % layout_.width;
            const int y = pixel / layout_.width;
            const int index = frame_index(run, x, y);
            const suite::Rgb have = colour_of(run.palette, index);
            const PixelWant& want = wants_[static_cast<std::size_t>(pixel)];
            // An INDEX want compares the index itself, because two indices can look alike: in
            // invalid-code 0 and 7 are both black. A COLOUR want accepts whichever index shows
            // that colour.
            const bool same =
                want.kind == PixelWant::INDEX ? index == want.index : have == want.colour;
            // The count goes up only for a differing pixel, as || stops at same. The first one
            // sees 0 and goes on to write the message; later ones are only counted. Three wrong
            // pixels thus give the place of the first and "3 pixels differ".
            if (same || differing++ > 0) continue;
            first = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + "): have " +
                    hex(have) + " (index " + std::to_string(index) + "), want " +
                    (want.kind == PixelWant::INDEX ? "index " + std::to_string(want.index)
                                                   : hex(want.colour));
        }
        EXPECT_EQ(differing, 0) << gif_name() << ": " << first << "; " << differing
                                << " pixels differ";
    }

    // A screen smaller than the frame fills its top-left corner; the rest of
    // the frame stays 0.
    void expect_rest_of_frame_clear(const GifRun& run) const
    {
        // Covers both the strip right of the screen and the rows below it: with a 4x4 screen, (4,
        // 0) and (0, 4) are both checked.
        for (int y = 0; y < FRAME_HEIGHT; ++y)
            for (int x = 0; x < FRAME_WIDTH; ++x)
                if ((x >= layout_.width || y >= layout_.height) && frame_index(run, x, y) != 0) {
                    ADD_FAILURE() << gif_name() << ": pixel (" << x << ", " << y
                                  << ") outside the screen: have index "
                                  << frame_index(run, x, y) << ", want 0";
                    // One report is enough; going on could add a failure for every pixel outside
                    // the screen.
                    return;
                }
    }

    // The picture is shown with the palette the file's last colour map left.
    void expect_final_palette(const GifRun& run) const
    {
        // Checks all entries, including those no pixel uses, which compare_screen cannot notice.
        for (int i = 0; i < PALETTE_SIZE; ++i) {
            const suite::Rgb want = layout_.final_palette[static_cast<std::size_t>(i)];
            const suite::Rgb have = colour_of(run.palette, i);
            if (have == want) continue;
            ADD_FAILURE() << gif_name() << ": palette entry " << i << ": have " << hex(have)
                          << ", want " << hex(want) << ", what the file's colour maps leave";
            return;
        }
    }

    // Set by the test body once the picture is known to be shown; the helpers above read their
    // screen size, images and final palette from it.
    suite::GifLayout layout_;
    std::vector<PixelWant> wants_;  // one per pixel of the screen, row by row
};

TEST_P(Conformance, DecidedByTheTable)
{
    const Case& c = GetParam();
    // Attaches the case's rule to every failure below, so the report says whether the suite's
    // result or our own rule was broken.
    SCOPED_TRACE(c.want == Want::SUITE_FRAME ? std::string("the suite's own result")
                                             : std::string("our rule: ") + c.why);
    const auto gif = suite::read_file(path(gif_name()));
    ASSERT_TRUE(gif) << "the suite has no " << path(gif_name()) << " (install gdk-pixbuf-tests)";
    const auto conf = suite::read_conf(path(std::string(c.name) + ".conf"));
    ASSERT_TRUE(conf) << "the suite has no " << c.name << ".conf";
    // The four bytes read next, 6 to 9, exist only if the file has at least 10.
    ASSERT_GE(gif->size(), 10u) << gif_name() << " has no screen descriptor";
    // Low byte first, and << binds tighter than |: bytes 0x40, 0x01 give 64 | 256 = 320.
    const int width = (*gif)[6] | (*gif)[7] << 8;
    const int height = (*gif)[8] | (*gif)[9] << 8;
    // Checked before the run, so that an oversized screen whose row does not expect a refusal is
    // reported as a mistake in the table.
    ASSERT_TRUE((width <= MAX_SCREEN_WIDTH && height <= MAX_SCREEN_HEIGHT) ||
                c.want == Want::REFUSED)
        << gif_name() << ": the table must refuse a screen of " << width << "x" << height;

    const GifRun run = run_read_gif(*gif);

    // Refusals are settled before the layout is read: some of these files are cut short or hold no
    // usable image, and no pixels are compared for them.
    if (c.want == Want::REFUSED) {
        EXPECT_TRUE(run.ended && run.status == 1 && !run.shown)
            << gif_name() << ": have " << run_summary(run) << ", want status 1, nothing shown";
        // The message may stand anywhere in the output, so other text around it does not fail the
        // case.
        EXPECT_NE(run.output.find(c.detail), std::string::npos)
            << gif_name() << ": have output\n" << run.output << "want it to hold\n" << c.detail;
        return;
    }
    // A shown picture means a run that did not end with a status. Both parts are needed: a run can
    // also return with nothing shown.
    ASSERT_TRUE(!run.ended && run.shown)
        << gif_name() << ": have " << run_summary(run) << ", want the picture shown; output:\n"
        << run.output;
    const auto layout = suite::read_layout(*gif);
    ASSERT_TRUE(layout) << gif_name() << ": its blocks cannot be followed";
    // Must come before compute_wants, which sizes wants_ from it.
    layout_ = *layout;
    // The .conf holds its values as text, so the numbers are compared as strings. A difference
    // would mean the expected frames belong to a screen of another size.
    ASSERT_EQ(std::to_string(width), conf->at("config").at("width")) << gif_name();
    ASSERT_EQ(std::to_string(height), conf->at("config").at("height")) << gif_name();
    const auto wants = compute_wants(c, *conf);
    // Fatal, because after a failure wants_ may be only partly filled and comparing against it
    // would report false differences.
    ASSERT_TRUE(wants) << gif_name() << ": " << wants.message();
    // None of these three stops the test, so one run can report a wrong pixel, a stray pixel
    // outside the screen and a wrong palette entry together.
    compare_screen(run);
    expect_rest_of_frame_clear(run);
    expect_final_palette(run);
}

// gtest accepts only letters, digits and underscores in a parameter name, so "loop-buffer_max"
// becomes "loop_buffer_max". Names must stay distinct after this change, as gtest rejects
// duplicates.
std::string case_name(const testing::TestParamInfo<Case>& info)
{
    std::string name = info.param.name;
    // The cast to unsigned char is needed because isalnum is undefined for negative values, which
    // a plain char can hold.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

// ValuesIn copies the rows, but the copied pointers still lead to the same strings, which
// therefore have to outlive the tests.
INSTANTIATE_TEST_SUITE_P(GdkPixbufGifSuite, Conformance, testing::ValuesIn(CASES), case_name);

TEST(ConformanceTable, ListsEverySuiteFileOnce)
{
    const auto names = suite::gif_names(SUITE_DIR);
    // Fatal, since without the list there is nothing to compare and names must not be
    // dereferenced.
    ASSERT_TRUE(names) << "the GIF test suite " << SUITE_DIR
                       << " is missing: install gdk-pixbuf-tests";
    const std::set<std::string> in_suite(names->begin(), names->end());
    std::set<std::string> in_table;
    for (const Case& c : CASES) {
        // insert reports false in second when the name is already there, which is how a repeated
        // row is found.
        EXPECT_TRUE(in_table.insert(c.name).second) << c.name << ".gif is in the table twice";
        EXPECT_TRUE(in_suite.count(c.name)) << c.name << ".gif is in the table, not in the suite";
        // Compares two truths, so it fails both for a departure without a reason and for a reason
        // on a SUITE_FRAME row. A row's reason must be "" and never null, as a std::string is
        // built from it.
        EXPECT_EQ(c.want == Want::SUITE_FRAME, std::string(c.why).empty())
            << c.name << ".gif: a case says why exactly when it departs from the suite";
    }
    // The other direction: a file that a newer suite adds fails here until it gets a row.
    for (const std::string& name : in_suite)
        EXPECT_TRUE(in_table.count(name)) << name << ".gif is in the suite, not in the table";
}

}  // namespace
