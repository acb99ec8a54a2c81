/*
 * Feeds the same bytes to the viewer's code and to the reference, and puts the first disagreement
 * found into words, with an empty string for agreement. Both decoders pull bytes and push pixels
 * through plain functions that work on file-level variables, so only one decode can be in progress
 * at a time. The reference runs once per input and the viewer twice, without and with the forced
 * fallback. A picture is compared as a whole first, then image by image at the offsets the
 * reference reader recorded.
 */
#include "tests/reference/differential.h"

#include <algorithm>

#include "gif/gif.h"
#include "lzw/lzw.h"
#include "tests/reference/reference_gif.h"
#include "tests/reference/reference_lzw.h"
#include "tests/support/forced_fallback.h"
#include "tests/support/run_gif.h"

namespace reference {

namespace {

// One end_status is handed to both decoders and their results are compared as plain ints, so the
// two sets of status values must match.
static_assert(int{OK} == int{LZW_OK} && int{END_OF_FILE} == int{LZW_END_OF_FILE} &&
              int{BAD_ROOT_SIZE} == int{LZW_BAD_ROOT_SIZE} && int{READ_FAILURE} == int{LZW_READ_FAILURE});

// The source and sink of the decode in progress: the data, then a status.
const Bytes* source_data = nullptr;
std::size_t source_at = 0;
int source_end_status = LZW_END_OF_FILE;
Bytes* sink_pixels = nullptr;

// Past the end source_at stays put, so repeated reads give the same status and are not counted as
// bytes taken. A byte 0xFF comes back as 255, distinct from a status of -1.
int next_byte()
{
    return source_at < source_data->size() ? int{(*source_data)[source_at++]} : source_end_status;
}

// With root size 9 a pixel of 300 is kept as 44, for both decoders alike.
int keep_pixel(int pixel)
{
    sink_pixels->push_back(static_cast<std::uint8_t>(pixel));
    return 0;
}

// Runs `decode` (int(ByteSource, PixelSink)) over the data from `from` on.
template <typename Decode>
Decoded run_decode(const Bytes& data, std::size_t from, int end_status, Decode decode)
{
    Decoded result;
    source_data = &data;
    source_at = from;
    source_end_status = end_status;
    // This points into a local, so keep_pixel may be called only while decode is running.
    sink_pixels = &result.pixels;
    result.status = decode(next_byte, keep_pixel);
    result.taken = source_at - from;
    return result;
}

const char* mode_name(bool fallback)
{
    return fallback ? " (forced fallback)" : "";
}

std::string first_difference(const Bytes& have, const Bytes& want)
{
    // The four-iterator form stops at the end of the shorter sequence. If one is a prefix of the
    // other, such as 1 1 against 1 1 1, only the two lengths are reported.
    const auto at = std::mismatch(have.begin(), have.end(), want.begin(), want.end());
    const auto index = static_cast<std::size_t>(at.first - have.begin());
    std::string text = std::to_string(have.size()) + " pixels, the reference " + std::to_string(want.size());
    if (at.first != have.end() && at.second != want.end())
        text += "; pixel " + std::to_string(index) + " is " + std::to_string(*at.first) + ", the reference's " +
                std::to_string(*at.second);
    return text;
}

std::string compare(const Decoded& have, const Decoded& want)
{
    std::string text;
    if (have.status != want.status)
        text += "status " + std::to_string(have.status) + ", the reference's " + std::to_string(want.status) + "; ";
    if (have.taken != want.taken)
        text += std::to_string(have.taken) + " bytes taken, the reference " + std::to_string(want.taken) + "; ";
    if (have.pixels != want.pixels) text += first_difference(have.pixels, want.pixels);
    return text;
}

std::string compare_run(const GifRun& run, const Picture& want)
{
    if (run.ended != want.refused)
        return want.refused ? "shown, the reference refuses it" : "refused, the reference shows it:\n" + run.output;
    // Both refused: only the exit status is left to check, and it must be 1.
    if (run.ended) return run.status == 1 ? "" : "ended with status " + std::to_string(run.status);
    if (!run.shown) return "not shown";
    const auto at = std::mismatch(run.frame.pixels.begin(), run.frame.pixels.end(), want.frame.begin());
    if (at.first != run.frame.pixels.end()) {
        const auto offset = at.first - run.frame.pixels.begin();
        return "frame pixel (" + std::to_string(offset % FRAME_WIDTH) + ", " + std::to_string(offset / FRAME_WIDTH) +
               ") is " + std::to_string(*at.first) + ", the reference's " + std::to_string(*at.second);
    }
    if (run.palette.red != want.red || run.palette.green != want.green || run.palette.blue != want.blue)
        return "the palette differs";
    return "";
}

}  // namespace

Decoded viewer_decode(const Bytes& data, std::size_t from, int end_status, bool fallback)
{
    // Named so that it lives until the decode has returned; an unnamed object would be destroyed
    // before the decode starts.
    const ForcedFallback mode(fallback);
    // The leading :: picks the viewer's decoder, as a bare lzw_decode would find the one in
    // namespace reference first.
    return run_decode(data, from, end_status, ::lzw_decode);
}

Decoded reference_decode(const Bytes& data, std::size_t from, int end_status)
{
    return run_decode(data, from, end_status,
                      [](ByteSource source, PixelSink sink) { return reference::lzw_decode(source, sink); });
}

std::string decode_difference(const Bytes& data, std::size_t from, int end_status)
{
    const Decoded want = reference_decode(data, from, end_status);
    for (const bool fallback : {false, true}) {
        const std::string difference = compare(viewer_decode(data, from, end_status, fallback), want);
        if (!difference.empty()) return difference + mode_name(fallback);
    }
    return "";
}

std::string picture_difference(const Bytes& file)
{
    static Picture want;  // large: kept out of the stack
    reference::read_gif(file.data(), file.size(), want);
    for (const bool fallback : {false, true}) {
        const ForcedFallback mode(fallback);
        const std::string difference = compare_run(run_read_gif(file), want);
        if (!difference.empty()) return "read_gif: " + difference + mode_name(fallback);
    }
    // Each entry is the offset in the file where an image's data starts, and the decoders may read
    // from there to the end of the file.
    for (std::size_t n = 0; n < want.image_data.size(); ++n) {
        const std::string difference = decode_difference(file, want.image_data[n]);
        if (!difference.empty()) return "image " + std::to_string(n) + ": " + difference;
    }
    return "";
}

}  // namespace reference
