// A buffer of 32-bit pixels (0x00RRGGBB, Wayland's XRGB8888) in memory
// shared with the compositor: the window's picture is drawn straight into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "window/wayland_library.h"

class WaylandBuffer {
public:
    // A width x height buffer; nullptr where the memory cannot be had.
    static std::unique_ptr<WaylandBuffer> create(wl_shm* shm, int width, int height);
    // Destroys the buffer. The compositor may still show what it held: the
    // memory it maps is never written again.
    ~WaylandBuffer();
    WaylandBuffer(const WaylandBuffer&) = delete;
    WaylandBuffer& operator=(const WaylandBuffer&) = delete;

    wl_buffer* buffer() const { return buffer_; }
    std::uint32_t* pixels() const { return pixels_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    WaylandBuffer(std::uint32_t* pixels, std::size_t bytes, int width, int height)
        : pixels_(pixels), bytes_(bytes), width_(width), height_(height)
    {
    }

    // The compositor's buffer over the memory.
    wl_buffer* buffer_ = nullptr;
    // Our mapping of the shared memory, rows of width_ pixels.
    std::uint32_t* pixels_;
    std::size_t bytes_;
    int width_, height_;
};
