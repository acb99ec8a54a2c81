// The connection to the compositor, its globals and their events. Every
// global's user data is the connection; a seat or an output is found by
// its proxy.
#include "window/wayland_globals.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <unistd.h>

#include "core/core.h"
#include "window/common.h"

namespace {

// How long the compositor may take to answer at the start.
constexpr auto ANSWER_DEADLINE = std::chrono::milliseconds(1000);
// The highest versions of the globals whose requests and events are used.
constexpr std::uint32_t COMPOSITOR_VERSION = 4;  // buffer scale (3), buffer damage (4)
constexpr std::uint32_t WM_BASE_VERSION = 4;     // the configure's bounds (4)
constexpr std::uint32_t SEAT_VERSION = 5;        // keyboard release (3)
constexpr std::uint32_t OUTPUT_VERSION = 3;      // scale and done (2), release (3)

// wl_keyboard.release exists only from version 3. For an older keyboard the request would be a
// protocol error, so only the proxy on this side is freed. A seat without a keyboard is left as it
// is.
void release_keyboard(WaylandSeat& seat)
{
    if (seat.keyboard == nullptr) return;
    if (wl_keyboard_get_version(seat.keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
        wl_keyboard_release(seat.keyboard);
    else
        wl_keyboard_destroy(seat.keyboard);
    // Cleared so that a later capabilities event can fetch a new keyboard, and so that
    // release_seat() does not release this one twice.
    seat.keyboard = nullptr;
}

void release_seat(WaylandSeat& seat)
{
    release_keyboard(seat);
    if (wl_seat_get_version(seat.seat) >= WL_SEAT_RELEASE_SINCE_VERSION)
        wl_seat_release(seat.seat);
    else
        wl_seat_destroy(seat.seat);
}

void release_output(WaylandOutput& output)
{
    if (wl_output_get_version(output.output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release(output.output);
    else
        wl_output_destroy(output.output);
}

// The handler of an event that says nothing the window uses.
template <typename... Arguments>
void ignore(void*, Arguments...)
{
}

// Removes the entry whose global is `name`, released; false where none is.
template <typename Entry, typename Release>
bool remove_global(std::vector<std::unique_ptr<Entry>>& entries, std::uint32_t name, Release release)
{
    const auto found = std::find_if(entries.begin(), entries.end(), [name](const auto& e) { return e->name == name; });
    if (found == entries.end()) return false;
    // Released before the erase, which frees the entry that holds the proxy.
    release(**found);
    entries.erase(found);
    return true;
}

}  // namespace

// The listeners of the globals' events, with access to the connection.
struct WaylandListeners {
    static WaylandConnection& connection_of(void* data) { return *static_cast<WaylandConnection*>(data); }

    // Each keymap event hands over a file descriptor that is ours to close. Keys are told apart by
    // code alone, so the map is never read, but leaving it open would leak one descriptor per
    // event.
    static void keymap(void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) { close(fd); }
    static void key(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t state)
    {
        // Only presses count: letting go of a key that was already down when the window came up
        // does not set the flag.
        if (state == WL_KEYBOARD_KEY_STATE_PRESSED && !is_modifier_key_code(key)) connection_of(data).key_struck_ = true;
    }
    static constexpr wl_keyboard_listener KEYBOARD{keymap, ignore, ignore, key, ignore, ignore};

    // The event carries the seat's full set of capabilities, not a change to it. A repeated event
    // with the keyboard bit set keeps the keyboard already held; one without the bit releases it.
    static void capabilities(void* data, wl_seat* proxy, std::uint32_t capabilities)
    {
        WaylandConnection& connection = connection_of(data);
        for (auto& seat : connection.seats) {
            if (seat->seat != proxy) continue;
            const bool keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
            if (keyboard && seat->keyboard == nullptr) {
                seat->keyboard = wl_seat_get_keyboard(proxy);
                wl_keyboard_add_listener(seat->keyboard, &KEYBOARD, data);
            } else if (!keyboard) {
                release_keyboard(*seat);
            }
        }
    }
    static constexpr wl_seat_listener SEAT{capabilities, ignore};

    static void mode(void* data, wl_output* proxy, std::uint32_t flags, std::int32_t width, std::int32_t height,
                     std::int32_t)
    {
        WaylandOutput* output = connection_of(data).output_of(proxy);
        // An output may announce several modes; only the one flagged current gives the size.
        if (output == nullptr || (flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
        output->mode_width = width;
        output->mode_height = height;
    }
    static void scale(void* data, wl_output* proxy, std::int32_t factor)
    {
        WaylandOutput* output = connection_of(data).output_of(proxy);
        // A factor of 0 or less is kept as 1, so the stored scale is at least 1 after this event.
        if (output != nullptr) output->scale = std::max(factor, 1);
    }
    static constexpr wl_output_listener OUTPUT{ignore, mode, ignore, scale, ignore, ignore};

    // The compositor may take a client that leaves pings unanswered for hung. The answer goes out
    // only as events are dispatched, so dispatch() has to keep running while the window is up.
    static void ping(void*, xdg_wm_base* wm_base, std::uint32_t serial) { xdg_wm_base_pong(wm_base, serial); }
    static constexpr xdg_wm_base_listener WM_BASE{ping};

    // Runs for each global at the start and again for any that appears later. Of the single
    // globals the first one offered is kept; seats and outputs are all collected.
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version)
    {
        WaylandConnection& connection = connection_of(data);
        const auto bind = [&](const wl_interface& wanted, std::uint32_t highest) {
            // Binding above the offered version is a protocol error, and binding above `highest`
            // could bring events the listeners have no handler for. A seat offered at 9 is bound
            // at 5; one offered at 2 stays at 2, and its keyboard then goes by the destroy path in
            // release_keyboard().
            return wl_registry_bind(registry, name, &wanted, std::min(version, highest));
        };
        const auto is = [interface](const wl_interface& wanted) { return std::strcmp(interface, wanted.name) == 0; };
        if (is(wl_compositor_interface) && connection.compositor == nullptr) {
            connection.compositor = static_cast<wl_compositor*>(bind(wl_compositor_interface, COMPOSITOR_VERSION));
        } else if (is(wl_shm_interface) && connection.shm == nullptr) {
            connection.shm = static_cast<wl_shm*>(bind(wl_shm_interface, 1));
        } else if (is(xdg_wm_base_interface) && connection.wm_base == nullptr) {
            connection.wm_base = static_cast<xdg_wm_base*>(bind(xdg_wm_base_interface, WM_BASE_VERSION));
            xdg_wm_base_add_listener(connection.wm_base, &WM_BASE, data);
        } else if (is(zxdg_decoration_manager_v1_interface) && connection.decorations == nullptr) {
            connection.decorations =
                static_cast<zxdg_decoration_manager_v1*>(bind(zxdg_decoration_manager_v1_interface, 1));
        } else if (is(wl_seat_interface)) {
            auto seat = std::make_unique<WaylandSeat>();
            seat->seat = static_cast<wl_seat*>(bind(wl_seat_interface, SEAT_VERSION));
            // The registry's number for this global, the only thing global_remove() is given to
            // find the entry by.
            seat->name = name;
            wl_seat_add_listener(seat->seat, &SEAT, data);
            connection.seats.push_back(std::move(seat));
        } else if (is(wl_output_interface)) {
            auto output = std::make_unique<WaylandOutput>();
            output->output = static_cast<wl_output*>(bind(wl_output_interface, OUTPUT_VERSION));
            output->name = name;
            wl_output_add_listener(output->output, &OUTPUT, data);
            connection.outputs.push_back(std::move(output));
        }
    }
    static void global_remove(void* data, wl_registry*, std::uint32_t name)
    {
        WaylandConnection& connection = connection_of(data);
        // A number belongs to one global at a time, so outputs are searched only where no seat
        // matched. The removal of any other global changes nothing here.
        if (!remove_global(connection.seats, name, release_seat)) remove_global(connection.outputs, name, release_output);
    }
    static constexpr wl_registry_listener REGISTRY{global, global_remove};

    // The user data here is round_trip()'s flag, not the connection as in the other listeners.
    static void done(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }
    static constexpr wl_callback_listener CALLBACK{done};
};

std::unique_ptr<WaylandConnection> WaylandConnection::open()
{
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return nullptr;
    // Owned from here on, so each early return below runs the destructor, which disconnects.
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
    connection->registry_ = wl_display_get_registry(display);
    wl_registry_add_listener(connection->registry_, &WaylandListeners::REGISTRY, connection.get());
    // The globals, then what the seats and outputs bound among them say.
    const auto deadline = std::chrono::steady_clock::now() + ANSWER_DEADLINE;
    // The binds are sent while the first trip's events are handled, so the second trip's sync
    // follows them and its answer comes after the seats' and outputs' first events. Both share one
    // deadline: if the first takes 700 ms, the second has 300 left.
    if (!connection->round_trip(deadline) || !connection->round_trip(deadline)) {
        print_message("Cannot show the picture's window: the Wayland compositor does not answer.\n");
        return nullptr;
    }
    // Only these three are required; without decorations, seats or outputs the connection still
    // opens.
    if (connection->compositor == nullptr || connection->shm == nullptr || connection->wm_base == nullptr) {
        print_message("Cannot show the picture's window: the Wayland compositor offers no desktop windows.\n");
        return nullptr;
    }
    return connection;
}

// Also runs for a connection that open() gave up on, hence the null checks. The proxies go before
// the display they belong to.
WaylandConnection::~WaylandConnection()
{
    for (auto& seat : seats) release_seat(*seat);
    for (auto& output : outputs) release_output(*output);
    if (decorations != nullptr) zxdg_decoration_manager_v1_destroy(decorations);
    if (wm_base != nullptr) xdg_wm_base_destroy(wm_base);
    if (shm != nullptr) wl_shm_destroy(shm);
    if (compositor != nullptr) wl_compositor_destroy(compositor);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    // The requests above are only queued until a flush, so they are sent before the connection
    // closes.
    wl_display_flush(display);
    wl_display_disconnect(display);
}

// The compositor handles requests in order, so its answer to the sync shows that everything sent
// earlier has been handled. False on a failed connection or a passed deadline.
bool WaylandConnection::round_trip(std::chrono::steady_clock::time_point deadline)
{
    bool answered = false;
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &WaylandListeners::CALLBACK, &answered);
    while (!answered) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // dispatch() also returns true after unrelated events or an interrupted wait, so the time
        // left is worked out anew each round. Less than a whole millisecond counts as none.
        if (left.count() <= 0 || !dispatch(static_cast<int>(left.count()))) break;
    }
    // Destroyed even when unanswered: a late answer would otherwise write to `answered` after this
    // call has returned.
    wl_callback_destroy(callback);
    return answered;
}

// Waits once, up to timeout_ms (negative for no limit), and handles what arrived. True means the
// connection still works, not that an event came.
bool WaylandConnection::dispatch(int timeout_ms)
{
    // Preparing to read fails while events are still queued. They are handled first, as poll()
    // would not wake for events already taken off the socket.
    while (wl_display_prepare_read(display) != 0)
        if (wl_display_dispatch_pending(display) < 0) return false;
    // What the socket could not take yet is sent once it can.
    const bool unsent = wl_display_flush(display) < 0;
    if (unsent && errno != EAGAIN) {
        // Every successful prepare must be followed by a read or a cancel, or other readers of
        // this display would block.
        wl_display_cancel_read(display);
        return false;
    }
    pollfd watched{wl_display_get_fd(display), static_cast<short>(unsent ? POLLIN | POLLOUT : POLLIN), 0};
    const int ready = poll(&watched, 1, timeout_ms);
    // Input is looked at before a hang-up, so events sent just before the compositor closed are
    // still read.
    if (ready > 0 && (watched.revents & POLLIN) != 0) {
        if (wl_display_read_events(display) < 0) return false;
    } else {
        // Reached on a timeout, an interrupted poll, an error or a socket that is merely writable
        // again. In the last case the rest is flushed by the next call.
        wl_display_cancel_read(display);
        if (ready > 0 && (watched.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
    }
    return wl_display_dispatch_pending(display) >= 0;
}

// Holds only once a seat's capabilities event has been handled, which for the first seats is
// open()'s second round trip.
bool WaylandConnection::has_keyboard() const
{
    return std::any_of(seats.begin(), seats.end(), [](const auto& seat) { return seat->keyboard != nullptr; });
}

// The entry is allocated on its own, so the pointer survives growth of the list but not the
// removal of that output.
WaylandOutput* WaylandConnection::output_of(const wl_output* output)
{
    for (auto& entry : outputs)
        if (entry->output == output) return entry.get();
    return nullptr;
}
