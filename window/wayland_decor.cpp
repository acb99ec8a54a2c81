// The top-level window decorated by libdecor, for compositors that leave
// the decorations to the client. libdecor is loaded only here, when such a
// compositor shows the window; it drives the same connection, whose events
// the window's own wait dispatches.
// The window's headers come first: they redirect the functions that the
// Wayland headers' inline functions call before libdecor's header reads them.
#include "window/wayland_shell.h"

#include <cstdint>

#include <libdecor.h>

#include "core/core.h"
#include "screen/screen.h"

namespace {

// The library's name as its package installs it.
constexpr const char* LIBRARY_NAME = "libdecor-0.so.0";

// Every function used, as (field, name without the libdecor_ prefix).
#define TGVIEW_DECOR_FUNCTIONS(X)                                         \
    X(create, new)                                                        \
    X(unref, unref)                                                       \
    X(decorate, decorate)                                                 \
    X(frame_unref, frame_unref)                                           \
    X(frame_set_title, frame_set_title)                                   \
    X(frame_set_app_id, frame_set_app_id)                                 \
    X(frame_map, frame_map)                                               \
    X(frame_commit, frame_commit)                                         \
    X(configuration_get_content_size, configuration_get_content_size)     \
    X(state_new, state_new)                                               \
    X(state_free, state_free)

// The functions: decor.frame_map for libdecor_frame_map.
struct DecorFunctions {
#define TGVIEW_DECOR_POINTER(field, name) decltype(&::libdecor_##name) field = nullptr;
    TGVIEW_DECOR_FUNCTIONS(TGVIEW_DECOR_POINTER)
#undef TGVIEW_DECOR_POINTER
};

// The library; it stays loaded, as its plugin does.
DisplayLibrary library(LIBRARY_NAME);
// The loaded library's functions, once load_decor() has returned true.
DecorFunctions decor;

bool find_all(void* handle)
{
    DecorFunctions found;
    bool all = true;
#define TGVIEW_DECOR_FIND(field, name) all = find_function(handle, "libdecor_" #name, found.field) && all;
    TGVIEW_DECOR_FUNCTIONS(TGVIEW_DECOR_FIND)
#undef TGVIEW_DECOR_FIND
    if (all) decor = found;
    return all;
}

bool load_decor()
{
    return library.load(find_all);
}

class DecorShell final : public WaylandShell {
public:
    DecorShell(libdecor* context, wl_surface* surface, const std::string& title, SizeChoice choose);
    ~DecorShell() override;

    // Whether libdecor took the surface on.
    bool decorated() const { return frame_ != nullptr; }
    // The frame follows a size the window takes itself.
    void resize(WindowSize size) override
    {
        libdecor_state* state = decor.state_new(size.width, size.height);
        decor.frame_commit(frame_, state, nullptr);
        decor.state_free(state);
    }

private:
    static DecorShell& of(void* data) { return *static_cast<DecorShell*>(data); }
    static void error(libdecor*, libdecor_error, const char*) {}
    static void configure(libdecor_frame* frame, libdecor_configuration* configuration, void* data);
    static void close(libdecor_frame*, void* data) { of(data).close_asked_ = true; }
    static void commit(libdecor_frame*, void* data) { wl_surface_commit(of(data).surface_); }
    static void dismiss_popup(libdecor_frame*, const char*, void*) {}

public:
    static libdecor_interface CONTEXT;
    static libdecor_frame_interface FRAME;

private:

    // libdecor's connection state, the window's surface and its frame.
    libdecor* context_;
    wl_surface* surface_;
    libdecor_frame* frame_ = nullptr;
};

libdecor_interface DecorShell::CONTEXT{error, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
libdecor_frame_interface DecorShell::FRAME{configure, close, commit, dismiss_popup, {}, {}, {}, {}, {}, {}, {}, {}, {},
                                           {}};

DecorShell::DecorShell(libdecor* context, wl_surface* surface, const std::string& title, SizeChoice choose)
    : WaylandShell(std::move(choose)), context_(context), surface_(surface)
{
    frame_ = decor.decorate(context_, surface_, &FRAME, this);
    if (frame_ == nullptr) return;
    decor.frame_set_title(frame_, title.c_str());
    decor.frame_set_app_id(frame_, WAYLAND_APP_ID);
    decor.frame_map(frame_);
}

DecorShell::~DecorShell()
{
    if (frame_ != nullptr) decor.frame_unref(frame_);
    decor.unref(context_);
}

// The configuration lives only for this call, so the window takes its size
// and the frame commits it here; the surface's commit follows.
void DecorShell::configure(libdecor_frame* frame, libdecor_configuration* configuration, void* data)
{
    DecorShell& shell = of(data);
    WindowSize asked{};
    if (!decor.configuration_get_content_size(configuration, frame, &asked.width, &asked.height)) asked = {};
    const WindowSize size = shell.choose_(asked, {});
    libdecor_state* state = decor.state_new(size.width, size.height);
    decor.frame_commit(frame, state, configuration);
    decor.state_free(state);
    shell.configured_ = size;
}

}  // namespace

std::unique_ptr<WaylandShell> decorated_by_libdecor(WaylandConnection& connection, wl_surface* surface,
                                                    const std::string& title, WaylandShell::SizeChoice choose)
{
    if (!load_decor()) return nullptr;
    libdecor* context = decor.create(connection.display, &DecorShell::CONTEXT);
    if (context == nullptr) return nullptr;
    auto shell = std::make_unique<DecorShell>(context, surface, title, std::move(choose));
    if (!shell->decorated()) return nullptr;
    return shell;
}
