// Buffered byte source over the open picture file.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <unistd.h>

#include "gif/gif.h"

namespace {

// The open picture file.
int picture_handle = -1;
// One block of the file, handed out a byte at a time.
std::uint8_t input_buffer[INPUT_BUFFER_SIZE];
// Bytes of input_buffer not yet handed out.
int bytes_left = 0;
// Next byte to hand out.
int read_position = 0;

// One read of up to a block, retried only when a signal interrupted it.
ssize_t read_block()
{
    ssize_t got;
    do {
        got = read(picture_handle, input_buffer, sizeof input_buffer);
    } while (got < 0 && errno == EINTR);
    return got;
}

// Fills the empty buffer with the next block; 0, or the status when none came.
int fill_buffer()
{
    const ssize_t got = read_block();
    if (got == 0) return INPUT_END_OF_FILE;
    if (got < 0) return INPUT_READ_FAILURE;
    bytes_left = static_cast<int>(got);
    read_position = 0;
    return 0;
}

}  // namespace

void set_input_handle(int handle)
{
    picture_handle = handle;
}

void reset_input_buffer()
{
    bytes_left = 0;
    read_position = 0;
}

int next_input_byte()
{
    if (bytes_left == 0) {
        if (const int status = fill_buffer()) return status;
    }
    --bytes_left;
    return input_buffer[read_position++];
}

int take_input_bytes(std::uint8_t* to, int wanted)
{
    if (bytes_left == 0) {
        if (const int status = fill_buffer()) return status;
    }
    const int n = wanted < bytes_left ? wanted : bytes_left;
    std::memcpy(to, input_buffer + read_position, static_cast<std::size_t>(n));
    bytes_left -= n;
    read_position += n;
    return n;
}

bool read_input_bytes(std::uint8_t* to, int size)
{
    while (size > 0) {
        const int got = take_input_bytes(to, size);
        if (got < 0) return false;
        to += got;
        size -= got;
    }
    return true;
}
