// The picture the start-up benchmark's programs show: 320x200 palette
// indices and the 256 pixel values they stand for (0x00RRGGBB, the colours
// as the viewer shows them), read from the file the probe writes from a GIF.
#pragma once

#include <cstdint>
#include <cstdio>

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
// picture scaled to a window of `width` x `height` (each window pixel takes
// the frame pixel it falls in).
inline void scale_rows(const PalettePicture& picture, int width, int height, int top, int rows, std::uint32_t* out)
{
    for (int y = top; y < top + rows; ++y) {
        const std::uint8_t* line = picture.index + y * PICTURE_H / height * PICTURE_W;
        for (int x = 0; x < width; ++x) *out++ = picture.pixel[line[x * PICTURE_W / width]];
    }
}
