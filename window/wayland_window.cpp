// The display as a Wayland window: mode 13h is a top-level window whose
// surface shows the frame through its 256 colours, drawn at 4:3 into one
// shared-memory buffer at the scale of the outputs the window is on.
//
// The first size is the largest whole multiple of 1600x1200 that fits the
// area the compositor bounds the window to (else the output's mode, else
// 1600x1200 itself), in buffer pixels, so that a scaled output still shows
// exact blocks. A configure with a new size or a new output scale brings a
// new buffer, drawn afresh. Any key but a lone modifier, or the
// compositor's close, ends the display; a lost connection ends the run
// with status 1; SIGINT, SIGTERM and SIGHUP close the window first.
#include "window/wayland.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/core.h"
#include "window/common.h"
#include "window/wayland_buffer.h"
#include "window/wayland_globals.h"
#include "window/wayland_shell.h"

namespace {

// How long one wait for the compositor lasts before the signals are
// looked at again, in milliseconds.
constexpr int WAIT_MS = 100;

class WaylandWindow final : public WindowOperations {
public:
    WaylandWindow(std::unique_ptr<WaylandConnection> connection, std::string title)
        : connection_(std::move(connection)), title_(std::move(title))
    {
    }
    ~WaylandWindow() override { close_window(); }
    WaylandWindow(const WaylandWindow&) = delete;
    WaylandWindow& operator=(const WaylandWindow&) = delete;

    void wait_for_key() override;

protected:
    void open_window() override;
    void show_window() override;
    void close_window() override;

private:
    [[noreturn]] void fail(const char* why);
    [[noreturn]] void connection_lost();
    void take_events(int timeout_ms);
    void follow_compositor();
    WindowSize choose_size(WindowSize asked, WindowSize bounds) const;
    int output_scale() const;
    void draw();

    static WaylandWindow& of(void* data) { return *static_cast<WaylandWindow*>(data); }
    static void enter(void* data, wl_surface*, wl_output* output) { of(data).mark_output(output, true); }
    static void leave(void* data, wl_surface*, wl_output* output) { of(data).mark_output(output, false); }
    void mark_output(wl_output* output, bool entered);
    static constexpr wl_surface_listener SURFACE{enter, leave};

    // The connection, until the window is closed; the signals taken over
    // meanwhile.
    std::unique_ptr<WaylandConnection> connection_;
    SignalGuard signals_;
    // The window's title.
    std::string title_;
    // While mode 13h is set: the surface, its role and the buffer it shows.
    wl_surface* surface_ = nullptr;
    std::unique_ptr<WaylandShell> shell_;
    std::unique_ptr<WaylandBuffer> buffer_;
    // The window's size in surface units (0 until first configured) and
    // the scale its buffer was drawn at.
    WindowSize size_{};
    int buffer_scale_ = 1;
    // Whether the picture is to be shown (the frame is complete).
    bool shown_ = false;
};

[[noreturn]] void WaylandWindow::fail(const char* why)
{
    print_message("Cannot show the picture's window: %s.\n", why);
    close_window();
    end_process(1);
}

[[noreturn]] void WaylandWindow::connection_lost()
{
    print_message("The connection to the display was lost; the picture's window is gone.\n");
    close_window();
    end_process(1);
}

void WaylandWindow::open_window()
{
    surface_ = wl_compositor_create_surface(connection_->compositor);
    wl_surface_add_listener(surface_, &SURFACE, this);
    shell_ = WaylandShell::create(*connection_, surface_, title_,
                                  [this](WindowSize asked, WindowSize bounds) { return choose_size(asked, bounds); });
    // The first configure gives the window its size.
    while (size_.width == 0) take_events(WAIT_MS);
}

void WaylandWindow::show_window()
{
    shown_ = true;
    draw();
    if (wl_display_flush(connection_->display) < 0 && errno != EAGAIN) connection_lost();
}

void WaylandWindow::close_window()
{
    if (connection_) {
        buffer_.reset();
        shell_.reset();
        if (surface_ != nullptr) wl_surface_destroy(surface_);
        surface_ = nullptr;
        connection_.reset();
    }
    // A signal that arrived while the window was up ends the program now.
    signals_.release();
}

void WaylandWindow::wait_for_key()
{
    while (!connection_->key_struck() && !shell_->close_asked()) take_events(WAIT_MS);
}

// One wait for the compositor's events and what they ask of the window.
// A signal that asked the program to end closes the window first; the
// close then ends the program as the signal would.
void WaylandWindow::take_events(int timeout_ms)
{
    if (SignalGuard::pending() != 0) close_window();
    if (!connection_->dispatch(timeout_ms)) connection_lost();
    follow_compositor();
}

// A configure is answered by a commit, of a new buffer where the size
// changed; a new output scale is drawn afresh too.
void WaylandWindow::follow_compositor()
{
    const std::optional<WindowSize> configured = shell_->take_configured();
    if (configured) {
        const bool resized = configured->width != size_.width || configured->height != size_.height;
        size_ = *configured;
        if (!shown_) return;
        if (resized) {
            draw();
            return;
        }
    }
    if (shown_ && output_scale() != buffer_scale_)
        draw();
    else if (configured)
        wl_surface_commit(surface_);
}

WindowSize WaylandWindow::choose_size(WindowSize asked, WindowSize bounds) const
{
    if (asked.width > 0 && asked.height > 0) return asked;
    if (size_.width > 0) return size_;
    const int scale = output_scale();
    WindowSize area{EXACT_WIDTH, EXACT_HEIGHT};
    if (bounds.width > 0 && bounds.height > 0) {
        area = {bounds.width * scale, bounds.height * scale};
    } else {
        for (const auto& output : connection_->outputs)
            if (output->mode_width > 0 && output->mode_height > 0) {
                area = {output->mode_width, output->mode_height};
                break;
            }
    }
    const WindowSize pixels = first_size_within(area.width, area.height);
    return {std::max(pixels.width / scale, 1), std::max(pixels.height / scale, 1)};
}

// The highest scale of the outputs the window is on, else of all outputs:
// the buffer is drawn at it, so that the picture is crisp on each.
int WaylandWindow::output_scale() const
{
    if (wl_compositor_get_version(connection_->compositor) < WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION) return 1;
    const auto& outputs = connection_->outputs;
    const bool on_any = std::any_of(outputs.begin(), outputs.end(), [](const auto& o) { return o->entered; });
    int scale = 1;
    for (const auto& output : outputs)
        if (output->entered || !on_any) scale = std::max(scale, output->scale);
    return scale;
}

void WaylandWindow::mark_output(wl_output* output, bool entered)
{
    if (WaylandOutput* known = connection_->output_of(output)) known->entered = entered;
}

// A new buffer at the window's size and scale, drawn and committed; the
// one it replaces is destroyed, its memory never written again.
void WaylandWindow::draw()
{
    const int scale = output_scale();
    const int width = size_.width * scale, height = size_.height * scale;
    std::unique_ptr<WaylandBuffer> next = WaylandBuffer::create(connection_->shm, width, height);
    if (!next) fail("no memory for the picture");
    drawing(width, height).draw_rows(next->pixels(), width, 0, height);
    if (wl_surface_get_version(surface_) >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION)
        wl_surface_set_buffer_scale(surface_, scale);
    wl_surface_attach(surface_, next->buffer(), 0, 0);
    if (wl_surface_get_version(surface_) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION)
        wl_surface_damage_buffer(surface_, 0, 0, width, height);
    else
        wl_surface_damage(surface_, 0, 0, size_.width, size_.height);
    wl_surface_commit(surface_);
    buffer_ = std::move(next);
    buffer_scale_ = scale;
}

}  // namespace

std::unique_ptr<DisplayOperations> open_wayland_window(const std::string& title, std::string& refusal)
{
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (display == nullptr || *display == '\0' || !load_wayland_client()) return nullptr;
    std::unique_ptr<WaylandConnection> connection = WaylandConnection::open();
    if (!connection) return nullptr;
    if (!connection->has_keyboard()) {
        refusal = "the display has no keyboard, so the window cannot take keys";
        return nullptr;
    }
    return std::make_unique<WaylandWindow>(std::move(connection), title);
}
