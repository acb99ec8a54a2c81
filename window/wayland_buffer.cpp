// The picture's shared-memory buffer: an anonymous memory file, mapped here
// and handed to the compositor as a pool of one buffer.
#include "window/wayland_buffer.h"

#include <cassert>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Closes a file descriptor when it goes out of scope.
struct FileCloser {
    int fd;
    ~FileCloser()
    {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

std::unique_ptr<WaylandBuffer> WaylandBuffer::create(wl_shm* shm, int width, int height)
{
    assert(width > 0 && height > 0);
    const int stride = width * 4;
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    const FileCloser memory{memfd_create("tgview-picture", MFD_CLOEXEC)};
    if (memory.fd < 0 || ftruncate(memory.fd, static_cast<off_t>(bytes)) != 0) return nullptr;
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memory.fd, 0);
    if (mapped == MAP_FAILED) return nullptr;
    std::unique_ptr<WaylandBuffer> made(new WaylandBuffer(static_cast<std::uint32_t*>(mapped), bytes, width, height));
    // The pool is the compositor's mapping of the file; the buffer keeps it
    // alive on the compositor's side once our proxy of it is gone.
    wl_shm_pool* pool = wl_shm_create_pool(shm, memory.fd, static_cast<std::int32_t>(bytes));
    made->buffer_ = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    return made;
}

WaylandBuffer::~WaylandBuffer()
{
    if (buffer_ != nullptr) wl_buffer_destroy(buffer_);
    munmap(pixels_, bytes_);
}
