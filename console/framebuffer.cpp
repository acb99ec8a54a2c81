// The console's framebuffer device (/dev/fb0), where no DRM card drives
// the console: the picture drawn into the visible part of its memory, and
// the pixels that were there put back after it.
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "console/parts.h"

namespace console {

namespace {

// Draws the picture straight into the console's own memory, so what stood there has to be kept by
// hand. open() accepts one pixel layout, maps the device and sizes the save buffer; show() and
// give_back() rely on it having succeeded. The first show() copies the visible rows aside before
// drawing, and give_back() copies them back and clears the flag, so a later show() saves afresh.
constexpr const char* DEVICE = "/dev/fb0";
constexpr int BYTES_PER_PIXEL = 4;

FramebufferFormat format_of(const fb_var_screeninfo& variable, const fb_fix_screeninfo& fixed)
{
    FramebufferFormat format;
    format.bits_per_pixel = static_cast<int>(variable.bits_per_pixel);
    format.red_offset = static_cast<int>(variable.red.offset);
    format.green_offset = static_cast<int>(variable.green.offset);
    format.blue_offset = static_cast<int>(variable.blue.offset);
    format.red_length = static_cast<int>(variable.red.length);
    format.green_length = static_cast<int>(variable.green.length);
    format.blue_length = static_cast<int>(variable.blue.length);
    format.packed_true_colour = fixed.type == FB_TYPE_PACKED_PIXELS && fixed.visual == FB_VISUAL_TRUECOLOR;
    return format;
}

class FramebufferScreen final : public ConsoleScreen {
public:
    ~FramebufferScreen() override;

    // The device opened and mapped where its pixels are 0x00RRGGBB.
    bool open();

    bool show(const FrameBuffer& frame, const Colours& colours) override;
    void give_back() override;
    void let_go() override {}
    // Console text is written to this same memory, so the backend holds the tty in KD_GRAPHICS
    // while the picture may be up.
    bool needs_graphics_mode() const override { return true; }

private:
    int device_ = -1;
    void* memory_ = MAP_FAILED;
    std::size_t memory_size_ = 0;
    std::uint8_t* visible_ = nullptr;    // the first pixel shown, within memory_
    std::size_t visible_size_ = 0;       // the rows shown, in bytes
    int width_ = 0, height_ = 0, stride_ = 0;  // stride in pixels
    std::vector<std::uint8_t> saved_;    // the pixels shown before the picture
    bool shown_ = false;                 // the picture is in the memory now
};

FramebufferScreen::~FramebufferScreen()
{
    // Must come before munmap, since it writes through the mapping; after a failed open() shown_
    // is still false and it does nothing.
    give_back();
    if (memory_ != MAP_FAILED) munmap(memory_, memory_size_);
    if (device_ >= 0) close(device_);
}

bool FramebufferScreen::open()
{
    device_ = ::open(DEVICE, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (device_ < 0) return false;
    fb_var_screeninfo variable{};
    fb_fix_screeninfo fixed{};
    if (ioctl(device_, FBIOGET_VSCREENINFO, &variable) != 0 || ioctl(device_, FBIOGET_FSCREENINFO, &fixed) != 0)
        return false;
    // The stride is counted in whole pixels, so a row length such as 4098 bytes would lose 2 bytes
    // per row in the division below and skew the picture.
    if (!is_xrgb8888(format_of(variable, fixed)) || fixed.line_length % BYTES_PER_PIXEL != 0) return false;
    width_ = static_cast<int>(variable.xres);
    height_ = static_cast<int>(variable.yres);
    stride_ = static_cast<int>(fixed.line_length / BYTES_PER_PIXEL);
    // With rows of 7680 bytes, yoffset 1080 and xoffset 0, the visible part starts at byte
    // 8294400; 1080 rows from there need 16588800 bytes of memory, which the check below demands.
    const std::size_t offset =
        std::size_t{variable.yoffset} * fixed.line_length + std::size_t{variable.xoffset} * BYTES_PER_PIXEL;
    visible_size_ = std::size_t{fixed.line_length} * variable.yres;
    memory_size_ = fixed.smem_len;
    if (width_ <= 0 || height_ <= 0 || width_ > stride_ || offset + visible_size_ > memory_size_) return false;
    memory_ = mmap(nullptr, memory_size_, PROT_READ | PROT_WRITE, MAP_SHARED, device_, 0);
    if (memory_ == MAP_FAILED) return false;
    visible_ = static_cast<std::uint8_t*>(memory_) + offset;
    saved_.resize(visible_size_);
    return true;
}

bool FramebufferScreen::show(const FrameBuffer& frame, const Colours& colours)
{
    // Only the first draw saves: on a redraw the memory already holds the picture, which would
    // replace the console's pixels in saved_.
    if (!shown_) std::memcpy(saved_.data(), visible_, visible_size_);
    shown_ = true;
    const PictureDrawing drawing(width_, height_, frame, colours);
    drawing.draw_rows(reinterpret_cast<std::uint32_t*>(visible_), stride_, 0, height_);
    return true;
}

// Also reached from the crash handler through give_console_back(), so it must stay
// async-signal-safe: it copies from a buffer open() already allocated. A second call does nothing.
void FramebufferScreen::give_back()
{
    if (!shown_) return;
    std::memcpy(visible_, saved_.data(), visible_size_);
    shown_ = false;
}

}  // namespace

// Red 0x12, green 0x34 and blue 0x56 must make the pixel 0x00123456, as show() writes whole 32-bit
// values without converting them.
bool is_xrgb8888(const FramebufferFormat& format)
{
    return format.packed_true_colour && format.bits_per_pixel == 32 && format.red_offset == 16 &&
           format.green_offset == 8 && format.blue_offset == 0 && format.red_length == 8 &&
           format.green_length == 8 && format.blue_length == 8;
}

std::unique_ptr<ConsoleScreen> open_framebuffer_screen()
{
    auto screen = std::make_unique<FramebufferScreen>();
    // On failure the destructor unmaps and closes whatever open() had got.
    if (!screen->open()) return nullptr;
    return screen;
}

}  // namespace console
