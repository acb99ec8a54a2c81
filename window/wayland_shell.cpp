// The top-level window as xdg-shell gives it, with the compositor's
// decorations where it offers them; where it does not, libdecor's.
#include "window/wayland_shell.h"

#include <cstdint>

namespace {

// Requests go out in the constructor, and the answers come back through static callbacks while the
// connection dispatches. The toplevel's events only store values; the surface's configure then
// turns them into configured_, which take_configured() hands to the window.
class XdgShell final : public WaylandShell {
public:
    XdgShell(WaylandConnection& connection, wl_surface* surface, const std::string& title, SizeChoice choose);
    ~XdgShell() override;

private:
    // Each listener is registered with `this` as its data, so the object must stay at one address
    // while its proxies live.
    static XdgShell& of(void* data) { return *static_cast<XdgShell*>(data); }
    static void configure_surface(void* data, xdg_surface* surface, std::uint32_t serial);
    static void configure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*)
    {
        // Only noted here: a size takes effect when the xdg_surface configure closes the sequence.
        // 0 x 0 leaves the choice to the window.
        of(data).asked_ = {width, height};
    }
    static void close(void* data, xdg_toplevel*) { of(data).close_asked_ = true; }
    static void configure_bounds(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height)
    {
        of(data).bounds_ = {width, height};
    }
    // Ignored, but the entry must exist: libwayland aborts on an event whose listener slot is
    // null.
    static void capabilities(void*, xdg_toplevel*, wl_array*) {}
    static void decoration_mode(void*, zxdg_toplevel_decoration_v1*, std::uint32_t) {}

    static constexpr xdg_surface_listener SURFACE{configure_surface};
    static constexpr xdg_toplevel_listener TOPLEVEL{configure, close, configure_bounds, capabilities};
    static constexpr zxdg_toplevel_decoration_v1_listener DECORATION{decoration_mode};

    // The surface's role, and the compositor's decorations where offered.
    xdg_surface* surface_;
    // Declared after surface_ because its initializer uses surface_, and members are initialized
    // in declaration order.
    xdg_toplevel* toplevel_;
    zxdg_toplevel_decoration_v1* decoration_ = nullptr;
    // What the configure being received says so far.
    WindowSize asked_{}, bounds_{};
};

XdgShell::XdgShell(WaylandConnection& connection, wl_surface* surface, const std::string& title, SizeChoice choose)
    : WaylandShell(std::move(choose)),
      surface_(xdg_wm_base_get_xdg_surface(connection.wm_base, surface)),
      toplevel_(xdg_surface_get_toplevel(surface_))
{
    xdg_surface_add_listener(surface_, &SURFACE, this);
    xdg_toplevel_add_listener(toplevel_, &TOPLEVEL, this);
    xdg_toplevel_set_title(toplevel_, title.c_str());
    xdg_toplevel_set_app_id(toplevel_, WAYLAND_APP_ID);
    if (connection.decorations != nullptr) {
        decoration_ = zxdg_decoration_manager_v1_get_toplevel_decoration(connection.decorations, toplevel_);
        zxdg_toplevel_decoration_v1_add_listener(decoration_, &DECORATION, this);
        zxdg_toplevel_decoration_v1_set_mode(decoration_, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
    }
    // This commit carries no buffer and prompts the first configure; attaching a buffer before
    // that configure is a protocol error.
    wl_surface_commit(surface);
}

XdgShell::~XdgShell()
{
    // xdg-shell demands this order: the decoration goes before its toplevel, and the toplevel
    // before its xdg_surface.
    if (decoration_ != nullptr) zxdg_toplevel_decoration_v1_destroy(decoration_);
    xdg_toplevel_destroy(toplevel_);
    xdg_surface_destroy(surface_);
}

// The configure is complete: the window takes its size and acknowledges
// it; the commit of the surface drawn at that size follows.
void XdgShell::configure_surface(void* data, xdg_surface* surface, std::uint32_t serial)
{
    XdgShell& shell = of(data);
    // A later configure overwrites a size not yet taken: 800x600 then 1024x768 leaves only the
    // latter.
    shell.configured_ = shell.choose_(shell.asked_, shell.bounds_);
    xdg_surface_ack_configure(surface, serial);
}

}  // namespace

std::unique_ptr<WaylandShell> WaylandShell::create(WaylandConnection& connection, wl_surface* surface,
                                                   const std::string& title, SizeChoice choose)
{
    // `choose` is passed as a copy, since the fallback below still needs it when libdecor gives
    // nullptr.
    if (connection.decorations == nullptr)
        if (auto decorated = decorated_by_libdecor(connection, surface, title, choose)) return decorated;
    return std::make_unique<XdgShell>(connection, surface, title, std::move(choose));
}
