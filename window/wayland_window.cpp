// The display as a Wayland window: mode 13h is a top-level window whose
// surface shows the frame through its 256 colours, drawn at 4:3 into one
// shared-memory buffer at the scale of the outputs the window is on.
//
// The window chooses its size itself unless the compositor asks for one:
// the largest whole multiple of 1600x1200 that fits the area the
// compositor bounds it to (else the mode of the output it is on, else
// 1600x1200 itself), in that output's pixels, so that a scaled output
// still shows exact blocks. Before the surface is on any output, the
// first output listed stands in for it; once it enters an output of
// another size or scale, the size is chosen again for that one. A new
// size or a new output scale brings a new buffer, drawn afresh. Any key
// but a lone modifier, or the compositor's close, ends the display; a
// lost connection ends the run with status 1; SIGINT, SIGTERM and SIGHUP
// close the window first.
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

bool same(WindowSize a, WindowSize b)
{
    return a.width == b.width && a.height == b.height;
}

class WaylandWindow final : public WindowOperations {
public:
    WaylandWindow(std::unique_ptr<WaylandConnection> connection, std::string title,
                  std::unique_ptr<SharedMemory> memory)
        : connection_(std::move(connection)), title_(std::move(title)), memory_(std::move(memory))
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
    WindowSize choose_size(WindowSize asked, WindowSize bounds);
    WindowSize own_size() const;
    const WaylandOutput* home_output() const;
    int output_scale() const;
    bool scales_buffers() const;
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
    // Memory made ready for the first buffer, until that is made.
    std::unique_ptr<SharedMemory> memory_;
    // The window's size in surface units (0 until first configured),
    // whether the window chose it itself (the compositor asked for none
    // other), the area the compositor last bounded it to (0 x 0: none)
    // and the scale its buffer was drawn at.
    WindowSize size_{};
    bool own_choice_ = false;
    WindowSize bounds_{};
    // The size the compositor asked for last (0 x 0: none).
    WindowSize asked_{};
    int buffer_scale_ = 1;
    // How many times the surface entered an output.
    unsigned entries_ = 0;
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
// changed; a size of its own that no longer suits the output the window
// is on, and a new output scale, are drawn afresh too.
void WaylandWindow::follow_compositor()
{
    const std::optional<WindowSize> configured = shell_->take_configured();
    if (configured) size_ = *configured;
    if (!shown_) return;
    const WindowSize own = own_choice_ ? own_size() : size_;
    const bool resized = !same(own, size_);
    if (resized) {
        size_ = own;
        shell_->resize(size_);
    }
    if (resized || (configured && (configured->width != buffer_->width() / buffer_scale_ ||
                                   configured->height != buffer_->height() / buffer_scale_)) ||
        output_scale() != buffer_scale_)
        draw();
    else if (configured)
        wl_surface_commit(surface_);
}

// The window's own choice while it has one; else the size the compositor
// asks for, or the one the window has where it asks none.
WindowSize WaylandWindow::choose_size(WindowSize asked, WindowSize bounds)
{
    bounds_ = bounds;
    const bool asks = asked.width > 0 && asked.height > 0;
    // A size asked anew, other than the window's own, is the compositor's
    // choice (a resize). Repeating its last request or the window's own
    // size, as compositors do on any change of state, leaves the choice to
    // the window.
    if (asks && !same(asked, asked_) && !same(asked, size_)) own_choice_ = false;
    asked_ = asked;
    if (size_.width == 0) own_choice_ = !asks;
    if (own_choice_) return own_size();
    return asks ? asked : size_;
}

// The largest whole multiple of the exact size, else the largest 4:3 size,
// within the bounds or the output the window is on, in that output's
// pixels; in surface units.
WindowSize WaylandWindow::own_size() const
{
    const WaylandOutput* home = home_output();
    const int scale = home != nullptr && scales_buffers() ? home->scale : 1;
    WindowSize area{EXACT_WIDTH, EXACT_HEIGHT};
    if (bounds_.width > 0 && bounds_.height > 0)
        area = {bounds_.width * scale, bounds_.height * scale};
    else if (home != nullptr && home->mode_width > 0 && home->mode_height > 0)
        area = {home->mode_width, home->mode_height};
    const WindowSize pixels = first_size_within(area.width, area.height);
    return {std::max(pixels.width / scale, 1), std::max(pixels.height / scale, 1)};
}

// The output the window is on (the one it entered last, where it is on
// several); before it is on any, the first output listed.
const WaylandOutput* WaylandWindow::home_output() const
{
    const WaylandOutput* home = nullptr;
    for (const auto& output : connection_->outputs)
        if (output->entered != 0 && (home == nullptr || output->entered > home->entered)) home = output.get();
    if (home == nullptr && !connection_->outputs.empty()) home = connection_->outputs.front().get();
    return home;
}

// The highest scale of the outputs the window is on, so that the picture
// is crisp on each; before it is on any, the scale of the output that
// stands in for them.
int WaylandWindow::output_scale() const
{
    if (!scales_buffers()) return 1;
    int scale = 0;
    for (const auto& output : connection_->outputs)
        if (output->entered != 0) scale = std::max(scale, output->scale);
    if (scale == 0) scale = home_output() != nullptr ? home_output()->scale : 1;
    return scale;
}

void WaylandWindow::mark_output(wl_output* output, bool entered)
{
    if (WaylandOutput* known = connection_->output_of(output)) known->entered = entered ? ++entries_ : 0;
}

bool WaylandWindow::scales_buffers() const
{
    return wl_compositor_get_version(connection_->compositor) >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION;
}

// A new buffer at the window's size and scale, drawn and committed; the
// one it replaces is destroyed, its memory never written again.
void WaylandWindow::draw()
{
    const int scale = output_scale();
    const int width = size_.width * scale, height = size_.height * scale;
    std::unique_ptr<WaylandBuffer> next = WaylandBuffer::create(connection_->shm, width, height, std::move(memory_));
    if (!next) fail("no memory for the picture");
    next->draw(drawing(width, height));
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
    if (display == nullptr || *display == '\0') return nullptr;
    // The memory of the usual first buffer is made ready meanwhile: its
    // fresh pages take longer than all the compositor's answers.
    std::unique_ptr<SharedMemory> memory = SharedMemory::make(std::size_t{EXACT_WIDTH} * EXACT_HEIGHT * 4, true);
    if (!load_wayland_client()) return nullptr;
    std::unique_ptr<WaylandConnection> connection = WaylandConnection::open();
    if (!connection) return nullptr;
    if (!connection->has_keyboard()) {
        refusal = "the display has no keyboard, so the window cannot take keys";
        return nullptr;
    }
    return std::make_unique<WaylandWindow>(std::move(connection), title, std::move(memory));
}
