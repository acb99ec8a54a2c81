// A buffer of 32-bit pixels (0x00RRGGBB, Wayland's XRGB8888) in memory
// shared with the compositor: the window's picture is drawn straight into it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "screen/screen.h"
#include "window/wayland_library.h"

// Memory to share with the compositor: an anonymous memory file and our
// mapping of it. The first touch of each page of a fresh memory file costs
// the kernel more than drawing into it, so the pages can be touched ahead
// of need, on a few threads, while the program does other work.
class SharedMemory {
public:
    // `bytes` of memory, its pages touched from now on where `touch`;
    // nullptr where the memory cannot be had.
    static std::unique_ptr<SharedMemory> make(std::size_t bytes, bool touch);
    // Stops the touching; unmaps and closes the memory. The compositor may
    // still show what it held: its own mapping stays.
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    int fd() const { return fd_; }
    std::size_t size() const { return bytes_; }
    // The mapping, once the touching is done.
    std::uint32_t* pixels();
    // Keeps the first `bytes` only, giving the rest back; false where the
    // memory file cannot be cut.
    bool keep(std::size_t bytes);

private:
    SharedMemory(int fd, void* mapped, std::size_t bytes) : fd_(fd), mapped_(mapped), bytes_(bytes), mapped_bytes_(bytes) {}
    void touch_pages();
    void touch_chunks();
    void wait();

    // The memory file, our mapping of it, the bytes in use and mapped.
    int fd_;
    void* mapped_;
    std::size_t bytes_, mapped_bytes_;
    // The thread touching the pages (with those it starts), the next
    // chunk of pages to touch, and the request to them to stop.
    std::jthread toucher_;
    std::atomic<std::size_t> next_chunk_{0};
    std::atomic<bool> stop_{false};
};

class WaylandBuffer {
public:
    // A width x height buffer, in `ready` where that is large enough, else
    // in fresh memory; nullptr where the memory cannot be had.
    static std::unique_ptr<WaylandBuffer> create(wl_shm* shm, int width, int height,
                                                 std::unique_ptr<SharedMemory> ready = nullptr);
    // Destroys the buffer; its memory is never written again.
    ~WaylandBuffer();
    WaylandBuffer(const WaylandBuffer&) = delete;
    WaylandBuffer& operator=(const WaylandBuffer&) = delete;

    // Draws the picture, of the buffer's size, into it in strips of rows
    // on a few threads.
    void draw(const PictureDrawing& picture);

    wl_buffer* buffer() const { return buffer_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    WaylandBuffer(std::unique_ptr<SharedMemory> memory, int width, int height)
        : memory_(std::move(memory)), width_(width), height_(height)
    {
    }

    // The compositor's buffer over the memory.
    wl_buffer* buffer_ = nullptr;
    // The memory, rows of width_ pixels.
    std::unique_ptr<SharedMemory> memory_;
    int width_, height_;
};
