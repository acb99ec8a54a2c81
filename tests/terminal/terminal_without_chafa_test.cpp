// The terminal display where libchafa cannot be used: this executable runs
// with LD_LIBRARY_PATH naming a folder whose libchafa.so.0 lacks chafa's
// functions. The pixels, encoded here, are drawn all the same, and so is
// the Linux console's picture; the symbols and the lookup by name, which
// need libchafa, are not.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "terminal/backend.h"

namespace {

IndexedPicture two_colour_picture()
{
    IndexedPicture picture;
    picture.colours[3] = 255;
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = i % 2 ? 1 : 0;
    return picture;
}

TEST(TerminalWithoutChafa, PixelsAsTheTerminalAnsweredSymbolsNot)
{
    const char* environment[] = {"TERM=xterm-kitty", nullptr};
    const TerminalSize size{80, 24, 800, 480};
    const IndexedPicture picture = two_colour_picture();
    const TerminalCapabilities sixels = choose_capabilities(environment, {.answered = true, .sixels = true});
    ASSERT_EQ(sixels.pixel_mode, PixelMode::SIXELS);
    const std::optional<std::string> sixel_out = draw_picture(picture, size, sixels, environment);
    ASSERT_TRUE(sixel_out.has_value());
    EXPECT_EQ(sixel_out->find("\x1b[0m\x1b[2J\x1b[1;10H\x1bP0;1;0q"), 0u);

    const TerminalCapabilities kitty = choose_capabilities(environment, {.answered = true, .kitty = true});
    const std::optional<std::string> kitty_out = draw_picture(picture, size, kitty, environment);
    ASSERT_TRUE(kitty_out.has_value());
    EXPECT_EQ(kitty_out->find("\x1b[0m\x1b[2J\x1b_Ga=d,q=2\x1b\\\x1b[1;10H\x1b_Ga=T"), 0u);

    // No pixel size to draw pixels at: symbols, which cannot be drawn.
    EXPECT_FALSE(draw_picture(picture, {80, 24, 0, 0}, kitty, environment).has_value());
}

// Unanswered, the terminal is known by name only through chafa's
// database: without it, nothing but symbols, and those cannot be drawn.
TEST(TerminalWithoutChafa, ByNameNoPixelsAndNoDrawing)
{
    const char* environment[] = {"TERM=xterm-kitty", nullptr};
    const TerminalCapabilities capabilities = choose_capabilities(environment);
    EXPECT_EQ(capabilities.pixel_mode, PixelMode::SYMBOLS);
    EXPECT_FALSE(draw_picture(two_colour_picture(), {80, 24, 800, 480}, capabilities, environment).has_value());
}

TEST(TerminalWithoutChafa, TheLinuxConsoleIsDrawnAllTheSame)
{
    const char* environment[] = {"TERM=linux", nullptr};
    const std::optional<std::string> out =
        draw_picture(two_colour_picture(), {80, 25, 0, 0}, console_capabilities(), environment);
    ASSERT_TRUE(out.has_value());
    EXPECT_NE(out->find("\u2588"), std::string::npos);
}

}  // namespace
