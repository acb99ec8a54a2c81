// The palette picture made from a GIF with giflib, and its file.
#include "bench/startup/palette_gif.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <gif_lib.h>

namespace {

// An 8-bit component as the screen shows it: cut to the DAC's 6 bits, then
// widened again by repeating its top bits.
std::uint32_t on_screen(GifByteType component)
{
    const unsigned six = component >> 2u;
    return six << 2u | six >> 4u;
}

}  // namespace

bool picture_from_gif(const char* gif, PalettePicture& picture)
{
    int error = 0;
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> file(DGifOpenFileName(gif, &error), [](GifFileType* f) {
        int ignored = 0;
        DGifCloseFile(f, &ignored);
    });
    if (!file || DGifSlurp(file.get()) != GIF_OK || file->ImageCount < 1) return false;
    // DGifSlurp gives the rows in their places, interlaced or not.
    const SavedImage& image = file->SavedImages[0];
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : file->SColorMap;
    std::fill(std::begin(picture.index), std::end(picture.index), std::uint8_t{0});
    std::fill(std::begin(picture.pixel), std::end(picture.pixel), 0u);
    for (int i = 0; map != nullptr && i < map->ColorCount; ++i) {
        const GifColorType& c = map->Colors[i];
        picture.pixel[i] = on_screen(c.Red) << 16u | on_screen(c.Green) << 8u | on_screen(c.Blue);
    }
    const GifImageDesc& place = image.ImageDesc;
    for (int row = 0; row < place.Height; ++row)
        for (int x = 0; x < place.Width; ++x) {
            const int fx = place.Left + x, fy = place.Top + row;
            if (fx < PICTURE_W && fy >= 0 && fy < PICTURE_H)
                picture.index[fy * PICTURE_W + fx] = image.RasterBits[row * place.Width + x];
        }
    return true;
}

bool write_palette_picture(const char* path, const PalettePicture& picture)
{
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(&picture, sizeof picture, 1, file) == 1;
    return std::fclose(file) == 0 && written;
}

