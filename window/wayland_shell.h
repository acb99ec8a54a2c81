// The window's role on the desktop: a top-level window with its title and
// app id, decorated by the compositor where it offers to draw decorations,
// else by libdecor where that can be loaded, else undecorated. It answers
// the compositor's configures with the size the window takes and notes
// the compositor's request to close.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "window/common.h"
#include "window/wayland_globals.h"

class WaylandShell {
public:
    // The size the window takes, in surface units, given the size the
    // compositor asks for and the area it should fit (each 0 x 0 where not
    // said).
    using SizeChoice = std::function<WindowSize(WindowSize asked, WindowSize bounds)>;

    // The role for `surface`, its first (empty) commit sent.
    static std::unique_ptr<WaylandShell> create(WaylandConnection& connection, wl_surface* surface,
                                                const std::string& title, SizeChoice choose);
    virtual ~WaylandShell() = default;
    WaylandShell(const WaylandShell&) = delete;
    WaylandShell& operator=(const WaylandShell&) = delete;

    // The size of the last configure answered since the previous call, or
    // nothing: the surface is to be drawn at that size and committed.
    std::optional<WindowSize> take_configured()
    {
        const std::optional<WindowSize> size = configured_;
        configured_.reset();
        return size;
    }
    // Whether the compositor asked the window to close.
    bool close_asked() const { return close_asked_; }
    // The window takes this size of its own accord; the surface's next
    // commit shows it.
    virtual void resize(WindowSize) {}

protected:
    explicit WaylandShell(SizeChoice choose) : choose_(std::move(choose)) {}

    // How the window takes its size; the size of the last configure
    // answered, until taken; whether the compositor asked to close.
    SizeChoice choose_;
    std::optional<WindowSize> configured_;
    bool close_asked_ = false;
};

// The window decorated by libdecor; nullptr where the library cannot be
// loaded or has not all its functions.
std::unique_ptr<WaylandShell> decorated_by_libdecor(WaylandConnection& connection, wl_surface* surface,
                                                    const std::string& title, WaylandShell::SizeChoice choose);

// The app id: which program the window belongs to, for the compositor's rules.
constexpr const char* WAYLAND_APP_ID = "tgview";
