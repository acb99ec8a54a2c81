// The X11 window's events and its drawing: the picture put in strips of
// a few rows, so that the memory it takes does not grow with the window.
#include "window/x11_window.h"

#include <algorithm>
#include <bit>
#include <cerrno>

#include <poll.h>

namespace {

// How many rows the picture is put in at a time.
constexpr int STRIP_ROWS = 40;
// How long the wait for events sleeps at most before it looks for a
// signal that arrived just before it began, in milliseconds.
constexpr int SIGNAL_CHECK_MS = 100;
// The pixel format the picture is drawn in.
constexpr unsigned long RED_MASK = 0xFF0000, GREEN_MASK = 0x00FF00, BLUE_MASK = 0x0000FF;

// One 8-bit component placed under a mask of the screen's pixels.
unsigned long component_under(std::uint32_t value, unsigned long mask)
{
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    return (static_cast<unsigned long>(value) * (mask >> shift) / 255) << shift;
}

}  // namespace

// Events are read as they come: none is waited for without a bound, so
// that a signal is seen within SIGNAL_CHECK_MS and a lost server at once.
void X11Window::wait_for_key()
{
    for (;;) {
        end_if_signalled();
        while (x_.XPending(display_) > 0) {
            XEvent event;
            x_.XNextEvent(display_, &event);
            if (ends_display(event)) return;
        }
        if (needs_draw_) {
            draw();
            if (!repeats_detectable_) {
                // After the first drawing, off the way to the picture: the
                // server then sends no key releases between a key's repeats.
                repeats_detectable_ = true;
                make_repeats_detectable();
            }
            continue;
        }
        pollfd ready{ConnectionNumber(display_), POLLIN, 0};
        poll(&ready, 1, SIGNAL_CHECK_MS);
    }
}

// A first press of a key that is not a lone modifier, the window manager's
// close, or the window destroyed; anything else that changed what the
// window shows is drawn once the events so far are read.
bool X11Window::ends_display(const XEvent& event)
{
    switch (event.type) {
    case Expose:
        needs_draw_ = true;
        return false;
    case ConfigureNotify:
        if (event.xconfigure.window == window_ &&
            (event.xconfigure.width != width_ || event.xconfigure.height != height_)) {
            width_ = event.xconfigure.width;
            height_ = event.xconfigure.height;
            needs_draw_ = true;
        }
        return false;
    case ReparentNotify:
        reparented_ = reparented_ || event.xreparent.window == window_;
        return false;
    case MapNotify:
        // Without a manager to give it, the window takes the keyboard.
        if (event.xmap.window == window_ && !reparented_)
            x_.XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
        return false;
    case PropertyNotify:
        if (event.xproperty.atom == atoms_.net_frame_extents) fit_to_frame_late();
        return false;
    case KeymapNotify:
        for (std::size_t code = 8; code < keys_down_.size(); ++code)
            keys_down_[code] = (event.xkeymap.key_vector[code / 8] >> (code % 8)) & 1;
        return false;
    case KeyPress:
    case KeyRelease: {
        const std::size_t code = event.xkey.keycode % keys_down_.size();
        const bool repeat = event.type == KeyPress && keys_down_[code];
        keys_down_[code] = event.type == KeyPress;
        if (event.type == KeyRelease || repeat) return false;
        XKeyEvent key = event.xkey;
        return !is_modifier_keysym(static_cast<std::uint32_t>(x_.XLookupKeysym(&key, 0)));
    }
    case ClientMessage:
        return event.xclient.message_type == atoms_.wm_protocols &&
               static_cast<Atom>(event.xclient.data.l[0]) == atoms_.wm_delete_window;
    case DestroyNotify:
        if (event.xdestroywindow.window != window_) return false;
        window_ = 0;
        return true;
    default:
        return false;
    }
}

// The screen's pixel format, from what the server said as the connection
// opened: pictures are drawn as 0x00RRGGBB words, which 24-bit colour in
// 32-bit pixels takes as they are; other true-colour formats get them
// converted.
void X11Window::choose_pixel_format()
{
    const int screen = DefaultScreen(display_);
    const Visual* visual = DefaultVisual(display_, screen);
    depth_ = DefaultDepth(display_, screen);
    if (visual->c_class != TrueColor) fail("the screen shows no true colour");
    int count = 0;
    XPixmapFormatValues* formats = x_.XListPixmapFormats(display_, &count);
    for (int i = 0; i < count; ++i)
        if (formats[i].depth == depth_) bits_per_pixel_ = formats[i].bits_per_pixel;
    if (formats != nullptr) x_.XFree(formats);
    if (bits_per_pixel_ == 0) fail("the screen's pixel format is unknown");
    rgb_words_ = bits_per_pixel_ == 32 && visual->red_mask == RED_MASK && visual->green_mask == GREEN_MASK &&
                 visual->blue_mask == BLUE_MASK;
}

// The picture over the whole window, a strip at a time.
void X11Window::draw()
{
    needs_draw_ = false;
    if (window_ == 0 || width_ <= 0 || height_ <= 0) return;
    const PictureDrawing picture = drawing(width_, height_);
    if (render_.draw(picture)) return;
    const int rows = std::min(STRIP_ROWS, height_);
    const auto across = static_cast<std::size_t>(width_);
    strip_.resize(across * static_cast<std::size_t>(rows));
    const Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
    XImage image{};
    image.width = width_;
    image.height = rows;
    image.format = ZPixmap;
    image.byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = image.byte_order;
    image.bitmap_pad = 32;
    image.depth = depth_;
    image.bits_per_pixel = bits_per_pixel_;
    image.bytes_per_line = (width_ * bits_per_pixel_ + 31) / 32 * 4;
    image.red_mask = visual->red_mask;
    image.green_mask = visual->green_mask;
    image.blue_mask = visual->blue_mask;
    if (rgb_words_) {
        image.data = reinterpret_cast<char*>(strip_.data());
    } else {
        converted_.resize(static_cast<std::size_t>(image.bytes_per_line) * static_cast<std::size_t>(rows));
        image.data = converted_.data();
    }
    x_.XInitImage(&image);
    for (int y = 0; y < height_; y += rows) {
        const int count = std::min(rows, height_ - y);
        picture.draw_rows(strip_.data(), width_, y, count);
        if (!rgb_words_)
            for (int row = 0; row < count; ++row)
                for (int x = 0; x < width_; ++x) {
                    const std::uint32_t value = strip_[static_cast<std::size_t>(row) * across + static_cast<std::size_t>(x)];
                    XPutPixel(&image, x, row,
                              component_under(value >> 16 & 0xFF, image.red_mask) |
                                  component_under(value >> 8 & 0xFF, image.green_mask) |
                                  component_under(value & 0xFF, image.blue_mask));
                }
        x_.XPutImage(display_, window_, gc_, &image, 0, 0, 0, y, static_cast<unsigned>(width_),
                     static_cast<unsigned>(count));
    }
}
