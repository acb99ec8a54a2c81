// Fuzz target over the whole reading path: the input is a picture file,
// read by read_gif with the display replaced by a recorder and the fatal
// end of a run turned into an exception, so that a refused file ends one
// input and not the fuzzing process.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

#include "display/display.h"
#include "gif/gif.h"

namespace {

// What end_process throws instead of ending the process.
struct RunEnded {
    int status;
};

// The in-memory file each input is written to and read back from.
int input_file = -1;
// The frame the reader fills, as the driver would hand it over.
FrameBuffer frame;
// Set by the recorder when the reader asks for the picture to be shown.
int show_count = 0;

// Frame bytes before a run: a value the reader's clearing replaces.
constexpr std::uint8_t CANARY = 0xEE;

// The fuzzer's own checks take no part in the coverage feedback, which
// would otherwise count 64000 comparisons per input.
#define NOT_COVERED __attribute__((no_sanitize("coverage")))

NOT_COVERED void load_input(const std::uint8_t* data, std::size_t size)
{
    if (ftruncate(input_file, 0) != 0 || lseek(input_file, 0, SEEK_SET) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(input_file, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    if (lseek(input_file, 0, SEEK_SET) != 0) std::abort();
}

NOT_COVERED bool never_cleared()
{
    for (const std::uint8_t pixel : frame.pixels)
        if (pixel != CANARY) return false;
    return true;
}

// Once the reader has cleared the frame, nothing may be drawn outside the
// logical screen: every image has been checked against it.
NOT_COVERED bool outside_screen_is_blank()
{
    const ScreenDescriptor& screen = screen_descriptor();
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        const int first_outside = y < screen.height ? screen.width : 0;
        for (int x = first_outside; x < FRAME_WIDTH; ++x)
            if (frame.pixels[static_cast<std::size_t>(FRAME_WIDTH * y + x)] != 0) return false;
    }
    return true;
}

void check(bool condition, const char* what)
{
    if (condition) return;
    std::fprintf(stderr, "read_gif fuzzer: %s\n", what);
    std::abort();
}

}  // namespace

void set_picture_name(const char*) {}

void show_picture()
{
    ++show_count;
}

void end_process(int status)
{
    std::fflush(stdout);
    throw RunEnded{status};
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    input_file = memfd_create("fuzz-gif", MFD_CLOEXEC);
    if (input_file < 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    load_input(data, size);
    frame.pixels.fill(CANARY);
    use_frame_buffer(&frame);
    set_input_handle(input_file);
    reset_input_buffer();
    show_count = 0;

    bool ended = false;
    try {
        read_gif();
    } catch (const RunEnded& end) {
        ended = true;
        check(end.status == 1, "a run ended with a status other than 1");
    }
    check(show_count == (ended ? 0 : 1), "the picture was not shown exactly once after a whole read");
    check(never_cleared() ? ended : outside_screen_is_blank(), "a pixel outside the screen was drawn");
    return 0;
}
