// The other decoders, as speed peers and (giflib) as an oracle: each decodes
// a GIF file held in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gif/gif.h"

namespace peers {

using Bytes = std::vector<std::uint8_t>;

// A file's picture as giflib sees it: every image's indices placed into a
// 320x200 frame at its left and top, later images over earlier ones, the
// rest 0; and the palette that the colour maps leave, in file order.
struct GiflibPicture {
    bool ok = false;
    std::string error;
    FrameBuffer frame{};
    Palette palette{};
    long pixels = 0;  // decoded pixels, all images
    int images = 0;
};
GiflibPicture giflib_picture(const Bytes& file);

// giflib's DGifSlurp from memory plus the placement into `frame`, the work
// that the benchmark times. Returns the number of pixels placed, or -1.
long giflib_decode(const Bytes& file, FrameBuffer& frame);

// stb_image's decode of a file's first image as stbi_load_from_memory
// returns it: width x height pixels (the first image on the whole logical
// screen) of four channels, red, green, blue and alpha, the form its GIF
// decoder builds, so that no conversion to fewer channels is timed with
// it. Destroying it frees them, so that a timing can stop before the free.
struct StbFree {
    void operator()(std::uint8_t* pixels) const;
};
struct StbPicture {
    std::unique_ptr<std::uint8_t, StbFree> pixels;  // null when stb_image failed
    long count = 0;                                  // width x height
};
StbPicture stb_load(const Bytes& file);

}  // namespace peers
