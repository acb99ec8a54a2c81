/*
 * Decodes GIF files held in memory with giflib and stb_image, giving the benchmarks timings to
 * compare with and a reference picture. Both giflib entry points slurp the file through
 * read_memory and place its images with place_images; giflib_picture also builds the palette and
 * keeps the error text, which giflib_decode drops for a bare -1. stb_load hands its pixels to a
 * smart pointer that frees them through stbi_image_free.
 */
#include "bench/peers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gif_lib.h>
#include <stb/stb_image.h>

namespace peers {

namespace {

// Where giflib's read callback is in the file being decoded.
struct MemoryReader {
    const Bytes* file;
    std::size_t at;
};

int read_memory(GifFileType* gif, GifByteType* to, int wanted)
{
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    const std::size_t left = reader->file->size() - reader->at;
    // Near the end of the file fewer bytes than wanted are returned, then 0, which giflib takes as
    // a failed read.
    const std::size_t n = std::min(left, static_cast<std::size_t>(wanted));
    std::memcpy(to, reader->file->data() + reader->at, n);
    reader->at += n;
    return static_cast<int>(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

// Opens and slurps the whole file; null with `error` set on failure.
GifFile slurp(MemoryReader& reader, std::string& error)
{
    int code = 0;
    GifFile gif(DGifOpen(&reader, read_memory, &code));
    if (!gif) {
        error = std::string("DGifOpen: ") + GifErrorString(code);
        return nullptr;
    }
    if (DGifSlurp(gif.get()) != GIF_OK) {
        // The message is taken while gif is still open; returning closes it.
        error = std::string("DGifSlurp: ") + GifErrorString(gif->Error);
        return nullptr;
    }
    return gif;
}

// Places every image's indices at its place in the frame; the pixel count.
long place_images(const GifFileType& gif, FrameBuffer& frame)
{
    // Callers reuse a frame between decodes, so the last picture must be cleared first.
    frame.pixels.fill(0);
    long pixels = 0;
    for (int i = 0; i < gif.ImageCount; ++i) {
        const SavedImage& image = gif.SavedImages[i];
        const GifImageDesc& d = image.ImageDesc;
        for (int row = 0; row < d.Height; ++row) {
            const int y = d.Top + row;
            if (y >= FRAME_HEIGHT || d.Left >= FRAME_WIDTH) continue;
            // Clips at the right edge of the 320-wide frame: an image 40 wide at left 300 has 20
            // pixels copied per row, while the source still advances by 40.
            const int width = std::min(d.Width, FRAME_WIDTH - d.Left);
            std::memcpy(frame.pixels.data() + FRAME_WIDTH * y + d.Left,
                        image.RasterBits + static_cast<long>(row) * d.Width,
                        static_cast<std::size_t>(width));
        }
        // Counts the whole image, clipped parts included, since all of it was decoded.
        pixels += static_cast<long>(d.Width) * d.Height;
    }
    return pixels;
}

void apply_map(const ColorMapObject* map, Palette& palette)
{
    if (!map) return;
    // A shorter map replaces only its own entries: a map of 4 colours after one of 16 leaves
    // entries 4 to 15 as they were.
    for (int i = 0; i < map->ColorCount && i < PALETTE_SIZE; ++i) {
        const auto at = static_cast<std::size_t>(i);
        palette.red[at] = map->Colors[i].Red;
        palette.green[at] = map->Colors[i].Green;
        palette.blue[at] = map->Colors[i].Blue;
    }
}

}  // namespace

GiflibPicture giflib_picture(const Bytes& file)
{
    GiflibPicture picture;
    MemoryReader reader{&file, 0};
    GifFile gif = slurp(reader, picture.error);
    if (!gif) return picture;
    picture.pixels = place_images(*gif, picture.frame);
    picture.images = gif->ImageCount;
    apply_map(gif->SColorMap, picture.palette);
    for (int i = 0; i < gif->ImageCount; ++i) apply_map(gif->SavedImages[i].ImageDesc.ColorMap, picture.palette);
    picture.ok = true;
    return picture;
}

long giflib_decode(const Bytes& file, FrameBuffer& frame)
{
    MemoryReader reader{&file, 0};
    std::string error;
    GifFile gif = slurp(reader, error);
    if (!gif) return -1;
    return place_images(*gif, frame);
}

void StbFree::operator()(std::uint8_t* pixels) const
{
    stbi_image_free(pixels);
}

StbPicture stb_load(const Bytes& file)
{
    int width = 0, height = 0, channels = 0;
    StbPicture picture;
    picture.pixels.reset(stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width,
                                               &height, &channels, STBI_rgb_alpha));
    if (picture.pixels) picture.count = static_cast<long>(width) * height;
    return picture;
}

}  // namespace peers
