/*
 * Runs read_gif inside the test process and gathers what it printed, what it showed and the status
 * it ended with; an end of the process becomes an exception, so the test goes on.
 */
#include "tests/support/run_gif.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

[[noreturn]] void throw_process_ended(int status)
{
    throw ProcessEnded{status};
}

}  // namespace

void throw_at_end_process()
{
    set_end_process_hook(throw_process_ended);
}

GifRun run_read_gif_on(int handle)
{
    static FrameBuffer frame;
    GifRun run;
    frame.pixels.fill(0xEE);
    use_frame_buffer(&frame);
    use_display(recorder_show);
    throw_at_end_process();
    set_input_handle(handle);
    reset_input_buffer();
    testing::internal::CaptureStdout();
    try {
        read_gif();
    } catch (const ProcessEnded& end) {
        run.ended = true;
        run.status = end.status;
    }
    // Reached after a normal return and after ProcessEnded alike, so the output capture is closed
    // and the recorder emptied for the next run.
    run.output = testing::internal::GetCapturedStdout();
    run.shown = recorder_take(run.frame, run.palette);
    return run;
}

GifRun run_read_gif(const gif_writer::Bytes& file)
{
    const int fd = memory_file(file);
    GifRun run = run_read_gif_on(fd);
    close(fd);
    return run;
}
