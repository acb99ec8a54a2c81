// Fuzz target over the whole reading path: the input is a picture file,
// served from memory to read_gif with the display replaced by a recorder
// and the fatal end of a run turned into an exception, so that a refused
// file ends one input and not the fuzzing process. An input of odd size is
// read with the decoder's bounded fallback forced.
//
// Every input is read once more by the plain reference reader, and the two
// must agree: refused alike, or shown with the same frame and palette. The
// frame is the whole reading path's result -- every image's pixels, their
// placement and the stream position each decode leaves, from which the
// next block is read -- so one comparison holds all of it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gif/gif.h"
#include "lzw/lzw.h"
#include "tests/reference/reference_gif.h"

namespace {

// What end_process throws instead of ending the process.
struct RunEnded {
    int status;
};

// The frame the reader fills, as the driver would hand it over.
FrameBuffer frame;
// Set by the recorder when the reader asks for the picture to be shown.
int show_count = 0;

// Frame bytes before a run: a value the reader's clearing replaces.
constexpr std::uint8_t CANARY = 0xEE;

// The fuzzer's own checks take no part in the coverage feedback, which
// would otherwise count 64000 comparisons per input.
#define NOT_COVERED __attribute__((no_sanitize("coverage")))

// The reference reader's picture of the input being read.
reference::Picture want;

// A frame's worth of the canary, and of 0.
std::uint8_t canaries[FRAME_SIZE];
const std::uint8_t zeros[FRAME_SIZE] = {};

NOT_COVERED bool never_cleared()
{
    return std::memcmp(frame.pixels.data(), canaries, FRAME_SIZE) == 0;
}

// Once the reader has cleared the frame, nothing may be drawn outside the
// logical screen: every image has been checked against it.
NOT_COVERED bool outside_screen_is_blank()
{
    const ScreenDescriptor& screen = screen_descriptor();
    const std::uint8_t* pixels = frame.pixels.data();
    const auto width = static_cast<std::size_t>(screen.width);
    for (int y = 0; y < screen.height; ++y)
        if (std::memcmp(pixels + FRAME_WIDTH * y + width, zeros, FRAME_WIDTH - width) != 0) return false;
    const auto below = static_cast<std::size_t>(FRAME_WIDTH) * screen.height;
    return std::memcmp(pixels + below, zeros, FRAME_SIZE - below) == 0;
}

NOT_COVERED bool same_picture()
{
    const Palette& colours = palette();
    return std::memcmp(frame.pixels.data(), want.frame.data(), want.frame.size()) == 0 &&
           colours.red == want.red && colours.green == want.green && colours.blue == want.blue;
}

void check(bool condition, const char* what)
{
    if (condition) return;
    std::fprintf(stderr, "read_gif fuzzer: %s\n", what);
    std::abort();
}

// The recorder that stands in for the display.
void count_show()
{
    ++show_count;
}

// What ends a run in place of the process end.
[[noreturn]] void throw_run_ended(int status)
{
    throw RunEnded{status};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::memset(canaries, CANARY, sizeof canaries);
    use_display(count_show);
    set_end_process_hook(throw_run_ended);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    frame.pixels.fill(CANARY);
    use_frame_buffer(&frame);
    set_input_memory(data, size);
    show_count = 0;

    bool ended = false;
    lzw_force_fallback(size % 2 == 1);
    try {
        read_gif();
    } catch (const RunEnded& end) {
        ended = true;
        check(end.status == 1, "a run ended with a status other than 1");
    }
    lzw_force_fallback(false);
    check(show_count == (ended ? 0 : 1), "the picture was not shown exactly once after a whole read");
    check(never_cleared() ? ended : outside_screen_is_blank(), "a pixel outside the screen was drawn");

    reference::read_gif(data, size, want);
    check(ended == want.refused, ended ? "a file the reference shows was refused" : "a file the reference refuses was shown");
    check(ended || same_picture(), "the frame or palette differs from the reference's");
    return 0;
}
