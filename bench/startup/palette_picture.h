// The picture the start-up benchmark's programs show: 320x200 palette
// indices and the 256 pixel values they stand for (0x00RRGGBB, the colours
// as the viewer shows them), read from the file the probe writes from a GIF.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

constexpr int PICTURE_W = 320;
constexpr int PICTURE_H = 200;

struct PalettePicture {
    std::uint8_t index[PICTURE_W * PICTURE_H];
    std::uint32_t pixel[256];
};

// Reads the picture file into `picture`; false where it is short or missing.
inline bool read_palette_picture(const char* path, PalettePicture& picture)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    const bool whole = std::fread(&picture, sizeof picture, 1, file) == 1;
    std::fclose(file);
    return whole;
}

// Fills `rows` rows from window row `top` on, `width` pixels each, with the
// picture scaled to a window of `width` x `height`: each window pixel takes
// the frame pixel it falls in. A row is made from the frame once and copied
// for the window rows below it that show the same frame row.
inline void scale_rows(const PalettePicture& picture, int width, int height, int top, int rows, std::uint32_t* out)
{
    const std::size_t row_bytes = static_cast<std::size_t>(width) * sizeof *out;
    for (int y = top; y < top + rows; ++y, out += width) {
        const int source = y * PICTURE_H / height;
        if (y > top && (y - 1) * PICTURE_H / height == source) {
            std::memcpy(out, out - width, row_bytes);
            continue;
        }
        const std::uint8_t* line = picture.index + source * PICTURE_W;
        std::uint32_t* pixel = out;
        for (int x = 0; x < PICTURE_W; ++x) {
            std::uint32_t* const end = out + ((x + 1) * width + PICTURE_W - 1) / PICTURE_W;
            const std::uint32_t value = picture.pixel[line[x]];
            while (pixel < end) *pixel++ = value;
        }
    }
}
