#include "tests/support/run_gif.h"

#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

int memory_file(const gif_writer::Bytes& bytes)
{
    const int fd = memfd_create("gif", MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error("memfd_create");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) throw std::runtime_error("write");
        done += static_cast<std::size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

GifRun run_read_gif_on(int handle)
{
    static FrameBuffer frame;
    GifRun run;
    frame.pixels.fill(0xEE);
    use_frame_buffer(&frame);
    set_input_handle(handle);
    reset_input_buffer();
    testing::internal::CaptureStdout();
    try {
        read_gif();
    } catch (const ProcessEnded& end) {
        run.ended = true;
        run.status = end.status;
    }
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
