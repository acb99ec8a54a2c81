// LZW decoding of GIF image data.
//
// The decoder turns one image's compressed data -- the root code size byte
// followed by data sub-blocks up to their 0 terminator -- into the image's
// pixel values, in stored order. It knows nothing of files or frames: bytes
// come from a ByteSource and the pixels go to a PixelSink, or into a buffer
// that the caller places (lzw_decode_into). How it works inside, and what
// to keep when changing it: README.md in this folder.
//
// Contract of every decode:
//  * The decode starts as if after a clear code, and nothing carries over
//    from an earlier decode.
//  * A clear code followed by the end code ends the image with no pixel.
//  * A full table (4096 entries) stops growing; 12-bit codes go on until a
//    clear or end code.
//  * After the end code the rest of the data sub-blocks, up to and including
//    their terminator, is read and skipped; an end of file or a read
//    failure while skipping leaves the image complete.
//  * When the sub-blocks end before an end code, the decode ends after the
//    last whole code received, with LZW_OK.
//  * The code reader reads ahead of the codes; an end of file or a read
//    failure met while reading ahead counts only once a code needs bytes
//    that never came: the decode then returns that status.
//  * String expansion is bounded at 4096 bytes, whatever the data says.
//  * The code table is one allocation per decode, freed on every way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "lzw/basics.h"
#include "lzw/decode.h"

// Returns the next byte as 0..255, or a negative status: LZW_END_OF_FILE or
// LZW_READ_FAILURE.
using ByteSource = int (*)();

// Takes one pixel, a palette index 0..255; returns 0 to go on, or a nonzero
// status that stops the decode with that status.
using PixelSink = int (*)(int pixel);

// Decodes one image's data from `source` into `sink`. Returns an LzwStatus
// or the sink's nonzero status. Not re-entrant.
int lzw_decode(ByteSource source, PixelSink sink);

// While on, every decode takes the plain bounded walk through the code
// table from its first code, never the copying path: for tests, which
// compare the two over the same data.
void lzw_force_fallback(bool on);

// Where lzw_decode_into puts an image's pixels, in stored order: from
// `pixels` on, the first `keep` of them (later ones are dropped). The
// decoder may write anywhere in the `room` bytes from `pixels` (room >=
// keep), up to LZW_COPY_SLACK places past the pixels it decoded. `decoded`
// is set to how many of the kept pixels it decoded.
struct LzwOutput {
    std::uint8_t* pixels = nullptr;
    std::size_t keep = 0;
    std::size_t room = 0;
    std::size_t decoded = 0;
};

// Decodes one image's data from `source` (a callable int(); it may offer
// take, see BlockSource) into `output`. Returns an LzwStatus.
template <typename Source>
int lzw_decode_into(Source source, LzwOutput& output)
{
    using namespace lzw_detail;
    std::uint8_t* const begin = output.pixels;
    const OutputArea area{begin,
                          begin + (output.room > LZW_COPY_SLACK ? output.room - LZW_COPY_SLACK : 0),
                          begin + output.keep};
    DroppingOutput dropping;
    std::uint8_t* out = begin;
    const int status = decode_into_area(source, area, dropping, out);
    const std::size_t produced = static_cast<std::size_t>(out - begin);
    output.decoded = produced < output.keep ? produced : output.keep;
    return status;
}

// lzw_decode over any callable source (int()) and sink (int(int)).
template <typename Source, typename Sink>
int lzw_decode_with(Source source, Sink&& sink)
{
    using namespace lzw_detail;
    std::uint8_t* const begin = sink_buffer();
    const OutputArea area{begin, begin + SINK_BUFFER_SIZE, begin + SINK_BUFFER_SIZE};
    SinkOutput<std::remove_reference_t<Sink>> output{sink, begin};
    std::uint8_t* out = begin;
    const int status = decode_into_area(source, area, output, out);
    if (status != LZW_OK) return status;
    return output.hand_on(out);
}
