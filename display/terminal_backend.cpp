// The display in the terminal: the display operations over a terminal
// session and the picture drawing.
#include "display/terminal_backend.h"

#include <fcntl.h>
#include <unistd.h>

#include "display/display.h"

// Resolves the indexed frame to RGB bytes and draws it on the controlling terminal. Palette
// entries must be written before the frame is copied, since the copy fixes the colours; redraws
// during the key wait reuse those stored bytes.
extern char** environ;

namespace {

constexpr int DAC_ENTRIES = 256;
constexpr int RGB_BYTES = 3;

class TerminalDisplay final : public DisplayOperations {
public:
    explicit TerminalDisplay(int handle) : session_(handle) {}

    int get_video_mode() override { return mode_; }

    void set_video_mode(int mode) override
    {
        if (mode == VIDEO_MODE_13H)
            session_.enter();
        else
            session_.leave();
        mode_ = mode;
    }

    void write_dac_entry(int index, int red, int green, int blue) override
    {
        if (index < 0 || index >= DAC_ENTRIES) return;
        std::uint8_t* entry = &dac_[static_cast<std::size_t>(index * RGB_BYTES)];
        // The mask keeps six bits, so 64 wraps to 0; 32 widens to 128 | 2 = 130.
        entry[0] = static_cast<std::uint8_t>(widen_dac_component(red & 0x3f));
        entry[1] = static_cast<std::uint8_t>(widen_dac_component(green & 0x3f));
        entry[2] = static_cast<std::uint8_t>(widen_dac_component(blue & 0x3f));
    }

    void copy_to_video_memory(const FrameBuffer& frame) override
    {
        // Pixel value 5 takes bytes 15 to 17 of dac_; later palette writes leave rgb_ unchanged.
        for (std::size_t i = 0; i < frame.pixels.size(); ++i)
            for (std::size_t c = 0; c < RGB_BYTES; ++c)
                rgb_[i * RGB_BYTES + c] = dac_[frame.pixels[i] * RGB_BYTES + c];
        draw();
    }

    void wait_for_key() override
    {
        session_.wait_for_key([this] { draw(); });
    }

private:
    // One drawing at the terminal's present size, in one write.
    void draw() { session_.write_all(draw_picture(rgb_, session_.size(), environ)); }

    TerminalSession session_;
    int mode_ = VIDEO_MODE_TEXT;
    std::array<std::uint8_t, DAC_ENTRIES * RGB_BYTES> dac_{};
    RgbFrame rgb_{};
};

}  // namespace

std::unique_ptr<DisplayOperations> open_terminal_display()
{
    // Opening /dev/tty reaches the terminal even when standard input or output is redirected.
    const int handle = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (handle < 0) return nullptr;
    if (!isatty(handle)) {
        close(handle);
        return nullptr;
    }
    // From here the session owns the handle: its destructor leaves the display state, then closes
    // it.
    return std::make_unique<TerminalDisplay>(handle);
}
