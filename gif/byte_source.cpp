// Buffered byte source over the open picture file, or over bytes in memory.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <unistd.h>

#include "gif/reader.h"

namespace {

// The open picture file.
int picture_handle = -1;
// Bytes served in place of the file while set (set_input_memory), how many,
// and how many of them the buffer has taken so far.
const std::uint8_t* memory_input = nullptr;
std::size_t memory_size = 0;
std::size_t memory_taken = 0;
// One block of the file, handed out a byte at a time.
std::uint8_t input_buffer[INPUT_BUFFER_SIZE];
// Bytes of input_buffer not yet handed out.
int bytes_left = 0;
// Next byte to hand out.
int read_position = 0;

// Up to a block of the bytes in memory, as a read of a file would give them.
ssize_t copy_memory_block()
{
    const std::size_t rest = memory_size - memory_taken;
    const std::size_t n = rest < sizeof input_buffer ? rest : sizeof input_buffer;
    if (n > 0) std::memcpy(input_buffer, memory_input + memory_taken, n);
    memory_taken += n;
    return static_cast<ssize_t>(n);
}

// One read of up to a block, retried only when a signal interrupted it.
ssize_t read_block()
{
    if (memory_input != nullptr) return copy_memory_block();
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
    memory_input = nullptr;
}

void set_input_memory(const std::uint8_t* data, std::size_t size)
{
    // An empty run of bytes still stands in for the file.
    static const std::uint8_t nothing = 0;
    memory_input = data != nullptr ? data : &nothing;
    memory_size = data != nullptr ? size : 0;
    memory_taken = 0;
    reset_input_buffer();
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
