// The frame drawn into rows of screen pixels: blocks of one colour per
// frame pixel, or the smooth step from the upscaled frame, each target
// pixel weighed from the (at most four) upscaled pixels around its centre.
#include "screen/screen.h"

#include <algorithm>
#include <cstring>

namespace {

// Weights of the smooth step are in 256ths.
constexpr int WEIGHT_BITS = 8;
constexpr int WEIGHT_ONE = 1 << WEIGHT_BITS;

std::uint32_t pixel_value(const Rgb& colour)
{
    return static_cast<std::uint32_t>(colour.red) << 16 | static_cast<std::uint32_t>(colour.green) << 8 |
           colour.blue;
}

// Mixes two colours, `weight` 256ths of the second.
Rgb mix(const Rgb& a, const Rgb& b, int weight)
{
    auto component = [&](std::uint8_t from, std::uint8_t to) {
        return static_cast<std::uint8_t>((from * (WEIGHT_ONE - weight) + to * weight + WEIGHT_ONE / 2) >>
                                         WEIGHT_BITS);
    };
    return {component(a.red, b.red), component(a.green, b.green), component(a.blue, b.blue)};
}

}  // namespace

PictureArea four_by_three_in(int width, int height, FitRounding rounding)
{
    int across = 0, down = 0;
    if (rounding == FitRounding::DOWN) {
        across = std::min(width, height * 4 / 3);
        down = across * 3 / 4;
    } else {
        // Neither side can be a half pixel from 4:3 after the other was
        // rounded, so the width rounded first takes the height to the
        // nearest pixel too.
        across = std::min(width, (height * 4 + 1) / 3);
        down = std::min(height, (across * 3 + 2) / 4);
    }
    return {(width - across) / 2, (height - down) / 2, across, down};
}

PictureDrawing::PictureDrawing(int width, int height, const FrameBuffer& frame, const Colours& colours)
    : width_(width), height_(height), frame_(frame), colours_(colours), area_(four_by_three_in(width, height))
{
    for (std::size_t i = 0; i < values_.size(); ++i) values_[i] = pixel_value(colours[i]);
    if (area_.width < 1 || area_.height < 1) return;
    // The smallest whole scales that reach the area in each direction.
    across_ = (area_.width + FRAME_WIDTH - 1) / FRAME_WIDTH;
    down_ = (area_.height + FRAME_HEIGHT - 1) / FRAME_HEIGHT;
    blocks_ = FRAME_WIDTH * across_ == area_.width && FRAME_HEIGHT * down_ == area_.height;
    if (blocks_) return;
    columns_ = taps(area_.width, FRAME_WIDTH, across_);
    rows_ = taps(area_.height, FRAME_HEIGHT, down_);
}

PictureDrawing::Taps PictureDrawing::taps(int target_size, int frame_size, int scale)
{
    const long long upscaled = static_cast<long long>(frame_size) * scale;
    Taps out;
    for (int t = 0; t < target_size; ++t) {
        // The centre of target place t in upscaled pixels, less half a
        // pixel (the place between two upscaled centres), in 256ths.
        const long long centre =
            std::max(0LL, (2LL * t + 1) * upscaled * WEIGHT_ONE / (2LL * target_size) - WEIGHT_ONE / 2);
        const long long left = std::min(centre >> WEIGHT_BITS, upscaled - 1);
        const long long right = std::min(left + 1, upscaled - 1);
        out.first.push_back(static_cast<int>(left / scale));
        out.second.push_back(static_cast<int>(right / scale));
        out.weight.push_back(out.first.back() == out.second.back() ? 0
                                                                   : static_cast<int>(centre & (WEIGHT_ONE - 1)));
    }
    return out;
}

// Row y of the picture area, from its left edge.
void PictureDrawing::draw_picture_row(std::uint32_t* out, int y) const
{
    if (blocks_) {
        const std::uint8_t* source = frame_.pixels.data() + FRAME_WIDTH * (y / down_);
        for (int x = 0; x < FRAME_WIDTH; ++x, out += across_) std::fill_n(out, across_, values_[source[x]]);
        return;
    }
    const auto row = static_cast<std::size_t>(y);
    const std::uint8_t* upper = frame_.pixels.data() + FRAME_WIDTH * rows_.first[row];
    const std::uint8_t* lower = frame_.pixels.data() + FRAME_WIDTH * rows_.second[row];
    const int row_weight = rows_.weight[row];
    for (std::size_t x = 0; x < static_cast<std::size_t>(area_.width); ++x) {
        const int left = columns_.first[x], right = columns_.second[x], weight = columns_.weight[x];
        const std::uint8_t top_left = upper[left];
        // A target pixel whose four upscaled neighbours are one frame pixel
        // takes that pixel's colour as it is.
        if (weight == 0 && row_weight == 0) {
            out[x] = values_[top_left];
            continue;
        }
        const Rgb top = mix(colours_[top_left], colours_[upper[right]], weight);
        const Rgb bottom = mix(colours_[lower[left]], colours_[lower[right]], weight);
        out[x] = pixel_value(mix(top, bottom, row_weight));
    }
}

void PictureDrawing::draw_rows(std::uint32_t* out, int stride, int first_row, int count) const
{
    const auto row_bytes = static_cast<std::size_t>(width_) * sizeof(std::uint32_t);
    for (int y = first_row; y < first_row + count; ++y, out += stride) {
        const int picture_row = y - area_.y;
        if (picture_row < 0 || picture_row >= area_.height) {
            std::memset(out, 0, row_bytes);
            continue;
        }
        // Blocks repeat a frame row down_ times: the row above is copied.
        if (blocks_ && picture_row % down_ != 0 && y > first_row) {
            std::memcpy(out, out - stride, row_bytes);
            continue;
        }
        std::fill_n(out, area_.x, 0u);
        draw_picture_row(out + area_.x, picture_row);
        std::fill_n(out + area_.x + area_.width, width_ - area_.x - area_.width, 0u);
    }
}

void PictureDrawing::draw_frame(std::uint32_t* out) const
{
    for (const std::uint8_t index : frame_.pixels) *out++ = values_[index];
}
