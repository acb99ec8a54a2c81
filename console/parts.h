// The console display's pieces behind open_console_display(): the choices
// it makes from what the kernel reports (which card, which output, which
// console), and the screens it draws on. Internal to the console.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "screen/screen.h"

namespace console {

// The virtual console a tty device is (1 to 63), or 0 where it is none:
// /dev/tty1 is character device 4:1; 4:0 is whichever console is shown.
int console_number(unsigned major, unsigned minor);

// A DRM card as sysfs shows it: its device node and the device behind it.
struct Card {
    std::string node;    // /dev/dri/cardN
    std::string device;  // the resolved sysfs path of its device
};
// The cards in the order they are tried: the one whose device also drives
// the console's framebuffer (fb0) first, the others after it as they came.
std::vector<std::string> cards_in_order(const std::vector<Card>& cards, const std::string& console_device);

// A connector, and the CRTC its encoder drives now (0 for none).
struct Connector {
    std::uint32_t id = 0;
    bool connected = false;
    std::uint32_t crtc_id = 0;
};
// A CRTC, and whether it scans out a framebuffer in a mode now.
struct Crtc {
    std::uint32_t id = 0;
    bool active = false;
};
// The output the console is shown on: a CRTC in use and the connected
// connectors it drives, to be driven again with the mode it has.
struct Output {
    std::uint32_t crtc_id = 0;
    std::vector<std::uint32_t> connector_ids;
};
// The first connected connector's active CRTC, with every connected
// connector on it; nothing where no connected connector is on one.
std::optional<Output> choose_output(const std::vector<Connector>& connectors, const std::vector<Crtc>& crtcs);

// The layout of a framebuffer device's pixels, as it reports them.
struct FramebufferFormat {
    int bits_per_pixel = 0;
    int red_offset = 0, green_offset = 0, blue_offset = 0;
    int red_length = 0, green_length = 0, blue_length = 0;
    bool packed_true_colour = false;  // FB_TYPE_PACKED_PIXELS, FB_VISUAL_TRUECOLOR
};
// Whether the picture's 0x00RRGGBB pixels are the device's own.
bool is_xrgb8888(const FramebufferFormat& format);

// What the console shows the picture on.
class ConsoleScreen {
public:
    virtual ~ConsoleScreen() = default;
    // Takes the device (where another program may hold it) and shows the
    // frame in its colours, drawn at the screen's size; false where the
    // device cannot be had now.
    virtual bool show(const FrameBuffer& frame, const Colours& colours) = 0;
    // The screen as it was before show(), and the device left for others.
    // Async-signal-safe: a crash signal's handler calls it.
    virtual void give_back() = 0;
    // Leaves the device for others without showing anything (the console
    // is not in front).
    virtual void let_go() = 0;
    // Whether the console must stop drawing its text meanwhile (KD_GRAPHICS):
    // where the picture is in the console's own framebuffer.
    virtual bool needs_graphics_mode() const = 0;
};

// The child process that gives the console back should the program be
// killed outright: it shares the card and the tty, and runs `give_back`
// (its own copy of the program's state) the moment the program's end
// closes the pipe between them, unless dismissed first.
class ConsoleWatch {
public:
    ConsoleWatch() = default;
    ~ConsoleWatch() { dismiss(); }
    ConsoleWatch(const ConsoleWatch&) = delete;
    ConsoleWatch& operator=(const ConsoleWatch&) = delete;

    // Forks the child, once. It keeps the signal mask it is forked with:
    // the display holds its signals off, so that they reach the program
    // alone, while the crash signals end the child as they end the program.
    void start(void (*give_back)());
    // The console was given back: the child ends without a word, and is
    // waited for.
    void dismiss();

private:
    pid_t child_ = -1;
    int told_ = -1;  // the pipe's end the child waits on
};

// The card that drives the console, taken as DRM master with an output in
// use; nullptr where no card can be had.
std::unique_ptr<ConsoleScreen> open_drm_screen();
// Whether any DRM card is there at all, usable or not.
bool drm_cards_present();
// The framebuffer device in 32-bit pixels; nullptr where there is none.
std::unique_ptr<ConsoleScreen> open_framebuffer_screen();

}  // namespace console
