// The viewer's decoder and reader held to the reference: the same pixels,
// status and stream position for one image's data, and for a whole file
// the same outcome, frame and palette from read_gif, image by image.
//
// Every comparison runs twice: with the decoder as it is, and with its
// plain bounded path forced over all data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reference {

using Bytes = std::vector<std::uint8_t>;

// One decode: its status, the low 8 bits of every pixel, and how many
// bytes it took from the source.
struct Decoded {
    int status = 0;
    Bytes pixels;
    std::size_t taken = 0;
};

// The data from `from` on, then `end_status` (an end of file or a read
// failure) for every read past it, through the viewer's lzw_decode (with or
// without the forced fallback) or through the reference decoder.
Decoded viewer_decode(const Bytes& data, std::size_t from, int end_status, bool fallback);
Decoded reference_decode(const Bytes& data, std::size_t from, int end_status);

// "" when both decoders give the same decode of the data in both modes,
// else what differs.
std::string decode_difference(const Bytes& data, std::size_t from = 0, int end_status = -1);

// "" when read_gif and the reference reader agree on the file in both
// modes -- refused or shown, frame, palette -- and so do both decoders on
// each image's data; else what differs.
std::string picture_difference(const Bytes& file);

}  // namespace reference
