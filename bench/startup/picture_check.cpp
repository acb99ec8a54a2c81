// The start-up probe's picture and its check.
#include "bench/startup/picture_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <X11/Xutil.h>
#include <gif_lib.h>

namespace {

// An 8-bit component as the screen shows it: cut to the DAC's 6 bits, then
// widened again by repeating its top bits.
std::uint32_t on_screen(GifByteType component)
{
    // Dropping the low two bits and repeating the top two keeps the range's ends: 255 gives 63,
    // then 252 | 3 = 255, while 200 gives 50, then 200 | 3 = 203.
    const unsigned six = component >> 2u;
    return six << 2u | six >> 4u;
}

}  // namespace

bool picture_from_gif(const char* gif, PalettePicture& picture)
{
    int error = 0;
    // The deleter closes the file on every return once it is open.
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> file(DGifOpenFileName(gif, &error), [](GifFileType* f) {
        int ignored = 0;
        DGifCloseFile(f, &ignored);
    });
    if (!file || DGifSlurp(file.get()) != GIF_OK || file->ImageCount < 1) return false;
    // DGifSlurp gives the rows in their places, interlaced or not.
    const SavedImage& image = file->SavedImages[0];
    // The image's own colour map wins over the file's; with neither, the loop below does not run
    // and every colour stays black.
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : file->SColorMap;
    // Frame pixels the image does not cover keep index 0, and entries past the map's end stay
    // black.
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
    // The struct's raw bytes are the file format, which read_palette_picture takes back in one
    // read, so a changed struct needs its picture files written again.
    const bool written = std::fwrite(&picture, sizeof picture, 1, file) == 1;
    // Closing comes first in the condition so that it happens even after a failed write; a failed
    // final flush also counts as failure.
    return std::fclose(file) == 0 && written;
}

std::string differences(Display* display, Window window, const PalettePicture& picture, const Likeness& likeness)
{
    XWindowAttributes attributes;
    // The probe's error handler returns instead of ending the process, so a vanished window
    // arrives here as a zero status.
    if (!XGetWindowAttributes(display, window, &attributes)) return "the window is gone";
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return "the window cannot be read back";
    const int width = attributes.width, height = attributes.height;
    // The largest centred area of the wanted aspect: at 4:3 a 1920x1080 window gives 1440x1080,
    // with left 240 and top 0.
    const int across = std::min(width, height * likeness.aspect_across / likeness.aspect_down);
    const int down = across * likeness.aspect_down / likeness.aspect_across;
    const int left = (width - across) / 2, top = (height - down) / 2;
    int differing = 0;
    char first[160] = "";
    for (int y = 0; y < PICTURE_H; ++y)
        for (int x = 0; x < PICTURE_W; ++x) {
            // Samples the middle of each frame pixel's block, away from its edges: at 1600 across,
            // x = 0 gives 1600 / 640 = 2 in columns 0 to 4.
            const int wx = left + (2 * x + 1) * across / (2 * PICTURE_W);
            const int wy = top + (2 * y + 1) * down / (2 * PICTURE_H);
            const std::uint32_t got = static_cast<std::uint32_t>(XGetPixel(image, wx, wy)) & 0xffffffu;
            const std::uint32_t want = picture.pixel[picture.index[y * PICTURE_W + x]];
            int worst = 0;
            for (unsigned shift : {0u, 8u, 16u})
                worst = std::max(worst, std::abs(static_cast<int>(got >> shift & 0xffu) - static_cast<int>(want >> shift & 0xffu)));
            if (worst <= likeness.tolerance) continue;
            if (differing++ == 0)
                std::snprintf(first, sizeof first, "frame pixel (%d,%d) at (%d,%d) is %06x, not %06x", x, y, wx, wy,
                              got, want);
        }
    XDestroyImage(image);
    // The allowance is a fraction of all 64000 frame pixels: 0.01 lets 640 differ, and 0 lets
    // none.
    if (differing <= likeness.allowed * PICTURE_W * PICTURE_H) return "";
    return std::to_string(width) + "x" + std::to_string(height) + " window: " + std::to_string(differing) +
           " frame pixels differ; " + first;
}
