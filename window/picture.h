// The window's picture: the 320x200 frame of palette indices drawn at 4:3
// between black bars into rows of 32-bit pixels (0x00RRGGBB). Where whole
// scales fill the picture area (5x6 at 1600x1200) each frame pixel is an
// exact block; elsewhere the frame is upscaled by the smallest whole scales
// that reach the area and brought down to it in one smooth (bilinear)
// step, computed straight from the frame, so that no upscaled copy is
// held. Rows can be drawn a strip at a time, so that a window of any size
// needs no more memory than one strip.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/core.h"

// A rectangle in pixels.
struct PictureArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The 4:3 picture area, as large as fits, centred in a width x height area.
PictureArea four_by_three_in(int width, int height);

// One colour, 8 bits a component.
struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};
// The frame's 256 colours.
using Colours = std::array<Rgb, PALETTE_SIZE>;

// The frame in its colours, drawn over a window of width x height pixels.
// The frame and the colours must stay in place while it draws.
class PictureDrawing {
public:
    PictureDrawing(int width, int height, const FrameBuffer& frame, const Colours& colours);

    int width() const { return width_; }
    int height() const { return height_; }
    // The picture area within the window; whether each frame pixel is an
    // exact block there, and the whole scales the smooth step starts from
    // (the blocks' size where they are exact).
    const PictureArea& area() const { return area_; }
    bool blocks() const { return blocks_; }
    int across() const { return across_; }
    int down() const { return down_; }

    // Writes the frame itself in its colours, FRAME_WIDTH x FRAME_HEIGHT
    // pixels, row after row.
    void draw_frame(std::uint32_t* out) const;

    // Writes window rows first_row to first_row + count - 1 to `out`, row
    // first_row at out[0], each row `stride` pixels (at least width())
    // after the one before.
    void draw_rows(std::uint32_t* out, int stride, int first_row, int count) const;

private:
    // One axis of the smooth step: for each target place, the frame places
    // of the two upscaled pixels its centre lies between and the second's
    // weight in 256ths.
    struct Taps {
        std::vector<int> first, second, weight;
    };
    static Taps taps(int target_size, int frame_size, int scale);

    void draw_picture_row(std::uint32_t* out, int y) const;

    int width_, height_;
    const FrameBuffer& frame_;
    const Colours& colours_;
    // The picture area within the window.
    PictureArea area_;
    // The frame's colours as pixel values.
    std::array<std::uint32_t, PALETTE_SIZE> values_{};
    // Whether each frame pixel is an exact block of across x down pixels.
    bool blocks_ = false;
    int across_ = 1, down_ = 1;
    // The smooth step's taps, columns and rows (empty for blocks).
    Taps columns_, rows_;
};
