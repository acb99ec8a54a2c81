// The picture's shared memory and buffer: an anonymous memory file, mapped
// here and handed to the compositor as a pool of one buffer; the threads
// that touch its pages ahead of need and draw into it.
#include "window/wayland_buffer.h"

#include <algorithm>
#include <cassert>
#include <system_error>
#include <vector>

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The most threads that share one piece of work: beyond four, the kernel's
// work for the fresh pages of one memory file no longer spreads.
constexpr int MOST_THREADS = 4;
// The fewest rows of pixels worth a thread of their own.
constexpr int ROWS_PER_THREAD = 64;
// The size of a page, and the pages' share of work a thread takes at a
// time (between two looks at the request to stop).
constexpr std::size_t PAGE_BYTES = 4096;
constexpr std::size_t CHUNK_BYTES = 64 * PAGE_BYTES;

// The processors the program may run on.
int processor_count()
{
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
}

// One thread for each of `processors`, up to the most that help and at
// most `parts`.
int thread_count(int processors, int parts)
{
    return std::clamp(std::min(processors, parts), 1, MOST_THREADS);
}

// Runs work(0) to work(count - 1), the first here and the others on
// threads of their own where they can be had (else here too), started by
// `start` into `threads`; work(0) is done when this returns.
template <typename Work>
void spread(int count, std::vector<std::jthread>& threads, const Work& work)
{
    int next = 1;  // the first part no thread has taken
    {
        const SignalsBlocked blocked;
        try {
            for (; next < count; ++next) threads.emplace_back(work, next);
        } catch (const std::system_error&) {
            // The parts no thread took are done here.
        }
    }
    work(0);
    for (; next < count; ++next) work(next);
}

}  // namespace

std::unique_ptr<SharedMemory> SharedMemory::make(std::size_t bytes, bool touch)
{
    assert(bytes > 0);
    const int fd = memfd_create("tgview-picture", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    void* mapped = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(bytes)) == 0)
        mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    std::unique_ptr<SharedMemory> memory(new SharedMemory(fd, mapped, bytes));
    if (touch) memory->touch_pages();
    return memory;
}

SharedMemory::~SharedMemory()
{
    stop_ = true;
    if (toucher_.joinable()) toucher_.join();
    munmap(mapped_, mapped_bytes_);
    close(fd_);
}

// One write to each page, on threads of their own and on the processors
// this thread leaves free, so that it goes on meanwhile: a lead thread,
// which starts the others, so that this one starts only that. With one
// processor they would only take its time.
void SharedMemory::touch_pages()
{
    const int free_processors = processor_count() - 1;
    if (free_processors < 1) return;
    const std::size_t chunks = (bytes_ + CHUNK_BYTES - 1) / CHUNK_BYTES;
    const int count = thread_count(free_processors, static_cast<int>(chunks));
    const SignalsBlocked blocked;
    try {
        toucher_ = std::jthread([this, count] {
            std::vector<std::jthread> helpers;
            spread(count, helpers, [this](int) { touch_chunks(); });
        });
    } catch (const std::system_error&) {
        // The pages are touched when drawn.
    }
}

// Takes the next chunk of pages not yet taken and touches its pages, until
// none is left or the touching is to stop.
void SharedMemory::touch_chunks()
{
    auto* const base = static_cast<volatile unsigned char*>(mapped_);
    for (;;) {
        const std::size_t first = next_chunk_.fetch_add(1, std::memory_order_relaxed) * CHUNK_BYTES;
        if (first >= bytes_ || stop_.load(std::memory_order_relaxed)) return;
        const std::size_t end = std::min(first + CHUNK_BYTES, bytes_);
        for (std::size_t at = first; at < end; at += PAGE_BYTES) base[at] = 0;
    }
}

// Where pages are being touched, this thread takes its share of what is
// left, then waits for the others.
void SharedMemory::wait()
{
    if (!toucher_.joinable()) return;
    touch_chunks();
    toucher_.join();
}

std::uint32_t* SharedMemory::pixels()
{
    wait();
    return static_cast<std::uint32_t*>(mapped_);
}

bool SharedMemory::keep(std::size_t bytes)
{
    assert(bytes <= bytes_);
    wait();
    if (bytes < bytes_ && ftruncate(fd_, static_cast<off_t>(bytes)) != 0) return false;
    bytes_ = bytes;
    return true;
}

std::unique_ptr<WaylandBuffer> WaylandBuffer::create(wl_shm* shm, int width, int height,
                                                     std::unique_ptr<SharedMemory> ready)
{
    assert(width > 0 && height > 0);
    const int stride = width * 4;
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    std::unique_ptr<SharedMemory> memory = std::move(ready);
    if (!memory || memory->size() < bytes || !memory->keep(bytes)) memory = SharedMemory::make(bytes, false);
    if (!memory) return nullptr;
    // The pool is the compositor's mapping of the file; the buffer keeps it
    // alive on the compositor's side once our proxy of it is gone.
    wl_shm_pool* pool = wl_shm_create_pool(shm, memory->fd(), static_cast<std::int32_t>(bytes));
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    std::unique_ptr<WaylandBuffer> made(new WaylandBuffer(std::move(memory), width, height));
    made->buffer_ = buffer;
    return made;
}

WaylandBuffer::~WaylandBuffer()
{
    if (buffer_ != nullptr) wl_buffer_destroy(buffer_);
}

void WaylandBuffer::draw(const PictureDrawing& picture)
{
    assert(picture.width() == width_ && picture.height() == height_);
    std::uint32_t* const pixels = memory_->pixels();
    const int strips = thread_count(processor_count(), height_ / ROWS_PER_THREAD);
    std::vector<std::jthread> helpers;
    spread(strips, helpers, [&](int number) {
        const int first = height_ * number / strips, end = height_ * (number + 1) / strips;
        picture.draw_rows(pixels + static_cast<std::size_t>(first) * static_cast<std::size_t>(width_), width_, first,
                          end - first);
    });
}
