// The picture scaled on the X server through RENDER, spoken through XCB:
// libX11-xcb gives Xlib's connection as XCB's, libxcb-render the requests.
#include "window/x11_render.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <X11/Xlib-xcb.h>
#include <xcb/render.h>

#include "core/core.h"
#include "screen/screen.h"

namespace {

// The functions used, by library; each library's name as its package
// installs it, with the major version the signatures belong to.
#define TGVIEW_RENDER_X11_XCB_FUNCTIONS(X) X(XGetXCBConnection)
#define TGVIEW_RENDER_XCB_CORE_FUNCTIONS(X) X(xcb_prefetch_extension_data) X(xcb_get_extension_data) X(xcb_generate_id)
#define TGVIEW_RENDER_FUNCTIONS(X)                                                                       \
    X(xcb_render_query_version) X(xcb_render_query_version_reply) X(xcb_render_query_pict_formats)           \
        X(xcb_render_query_pict_formats_reply) X(xcb_render_create_picture) X(xcb_render_free_picture)       \
            X(xcb_render_set_picture_transform) X(xcb_render_set_picture_filter) X(xcb_render_composite)     \
                X(xcb_render_fill_rectangles)

struct RenderFunctions {
#define TGVIEW_RENDER_POINTER(name) decltype(&::name) name = nullptr;
    TGVIEW_RENDER_X11_XCB_FUNCTIONS(TGVIEW_RENDER_POINTER)
    TGVIEW_RENDER_XCB_CORE_FUNCTIONS(TGVIEW_RENDER_POINTER)
    TGVIEW_RENDER_FUNCTIONS(TGVIEW_RENDER_POINTER)
#undef TGVIEW_RENDER_POINTER
    xcb_extension_t* xcb_render_id = nullptr;
};

// The libraries, by the names their packages install, with the major
// versions the signatures belong to; they stay loaded until the process
// ends, as libX11 does.
DisplayLibrary x11_xcb_library("libX11-xcb.so.1"), xcb_library("libxcb.so.1"),
    xcb_render_library("libxcb-render.so.0");
// The functions, as they are found; complete once all three are loaded.
RenderFunctions functions;

#define TGVIEW_RENDER_FIND(name) all = find_function(handle, #name, functions.name) && all;
bool find_x11_xcb(void* handle)
{
    bool all = true;
    TGVIEW_RENDER_X11_XCB_FUNCTIONS(TGVIEW_RENDER_FIND)
    return all;
}
bool find_xcb(void* handle)
{
    bool all = true;
    TGVIEW_RENDER_XCB_CORE_FUNCTIONS(TGVIEW_RENDER_FIND)
    return all;
}
bool find_xcb_render(void* handle)
{
    bool all = find_function(handle, "xcb_render_id", functions.xcb_render_id);
    TGVIEW_RENDER_FUNCTIONS(TGVIEW_RENDER_FIND)
    return all;
}
#undef TGVIEW_RENDER_FIND

const RenderFunctions* render_functions()
{
    const bool loaded = x11_xcb_library.load(find_x11_xcb) && xcb_library.load(find_xcb) &&
                        xcb_render_library.load(find_xcb_render);
    return loaded ? &functions : nullptr;
}

// The version asked for, and the least that has pad repeat (0.10) and
// with it filters and transforms.
constexpr std::uint32_t WANTED_MAJOR = 0, WANTED_MINOR = 11, LEAST_MINOR = 10;
constexpr std::uint8_t OP_SRC = XCB_RENDER_PICT_OP_SRC;
constexpr char NEAREST[] = "nearest", BILINEAR[] = "bilinear";
constexpr int FIXED_ONE = 1 << 16;

// The picture format of `visual` in a formats reply, or 0: the reply's
// formats, then per screen its depths, each with its visuals.
std::uint32_t format_of_visual(const xcb_render_query_pict_formats_reply_t* reply, VisualID visual)
{
    const auto* at = reinterpret_cast<const std::uint8_t*>(reply + 1);
    const std::uint8_t* end = reinterpret_cast<const std::uint8_t*>(reply) + 32 + 4 * std::size_t{reply->length};
    at += std::size_t{reply->num_formats} * sizeof(xcb_render_pictforminfo_t);
    for (std::uint32_t s = 0; s < reply->num_screens && at + sizeof(xcb_render_pictscreen_t) <= end; ++s) {
        const auto* screen = reinterpret_cast<const xcb_render_pictscreen_t*>(at);
        at += sizeof *screen;
        for (std::uint32_t d = 0; d < screen->num_depths && at + sizeof(xcb_render_pictdepth_t) <= end; ++d) {
            const auto* depth = reinterpret_cast<const xcb_render_pictdepth_t*>(at);
            at += sizeof *depth;
            for (std::uint16_t v = 0; v < depth->num_visuals && at + sizeof(xcb_render_pictvisual_t) <= end; ++v) {
                const auto* entry = reinterpret_cast<const xcb_render_pictvisual_t*>(at);
                at += sizeof *entry;
                if (entry->visual == visual) return entry->format;
            }
        }
    }
    return 0;
}

// A scale in 16.16 fixed point: `from` pixels over `to`, rounded.
xcb_render_fixed_t fixed_ratio(int from, int to)
{
    return static_cast<xcb_render_fixed_t>((static_cast<long long>(from) * FIXED_ONE + to / 2) / to);
}

// Whether nearest sampling through the rounded scale `fixed` still finds
// each of the `to` target pixels' centres inside the frame pixel whose
// block it lies in, blocks of `scale` pixels: the rounding's drift across
// the whole row stays under the half pixel a centre has to its block's
// edge.
bool rounding_keeps_blocks(xcb_render_fixed_t fixed, int scale, int to)
{
    const long long drift = std::llabs(static_cast<long long>(fixed) * scale - FIXED_ONE);
    return static_cast<long long>(to) * drift * 2 < FIXED_ONE;
}

}  // namespace

void X11Render::ask()
{
    const RenderFunctions* r = render_functions();
    if (r == nullptr) {
        state_ = State::UNUSABLE;
        return;
    }
    r->xcb_prefetch_extension_data(r->XGetXCBConnection(display_), r->xcb_render_id);
    state_ = State::ASKED;
}

void X11Render::send_frame(const PictureDrawing& picture, Window window, GC gc)
{
    if (state_ != State::ASKED) return;
    const RenderFunctions& r = *render_functions();
    xcb_connection_t* connection = r.XGetXCBConnection(display_);
    const xcb_query_extension_reply_t* extension = r.xcb_get_extension_data(connection, r.xcb_render_id);
    if (extension == nullptr || !extension->present) {
        state_ = State::UNUSABLE;
        return;
    }
    window_ = window;
    const int screen = DefaultScreen(display_);
    const auto depth = static_cast<unsigned>(DefaultDepth(display_, screen));
    frame_ = x_.XCreatePixmap(display_, window, FRAME_WIDTH, FRAME_HEIGHT, depth);
    std::vector<std::uint32_t> pixels(FRAME_SIZE);
    picture.draw_frame(pixels.data());
    XImage image{};
    image.width = FRAME_WIDTH;
    image.height = FRAME_HEIGHT;
    image.format = ZPixmap;
    image.byte_order = LSBFirst;
    image.bitmap_unit = image.bitmap_pad = image.bits_per_pixel = 32;
    image.bitmap_bit_order = LSBFirst;
    image.depth = static_cast<int>(depth);
    image.bytes_per_line = FRAME_WIDTH * 4;
    image.red_mask = 0xFF0000;
    image.green_mask = 0x00FF00;
    image.blue_mask = 0x0000FF;
    image.data = reinterpret_cast<char*>(pixels.data());
    x_.XInitImage(&image);
    x_.XPutImage(display_, frame_, gc, &image, 0, 0, 0, 0, FRAME_WIDTH, FRAME_HEIGHT);
    // Asked last, so that nothing the program still has to do waits
    // behind them: their answers are wanted only once the window shows.
    version_question_ = r.xcb_render_query_version(connection, WANTED_MAJOR, WANTED_MINOR).sequence;
    formats_question_ = r.xcb_render_query_pict_formats(connection).sequence;
    state_ = State::SENT;
}

// The version and the formats, answered by now; the pictures made.
bool X11Render::take_answers()
{
    const RenderFunctions& r = *render_functions();
    xcb_connection_t* connection = r.XGetXCBConnection(display_);
    xcb_render_query_version_reply_t* version =
        r.xcb_render_query_version_reply(connection, {version_question_}, nullptr);
    xcb_render_query_pict_formats_reply_t* formats =
        r.xcb_render_query_pict_formats_reply(connection, {formats_question_}, nullptr);
    const bool recent = version != nullptr && (version->major_version > 0 || version->minor_version >= LEAST_MINOR);
    if (recent && formats != nullptr)
        format_ = format_of_visual(formats, DefaultVisual(display_, DefaultScreen(display_))->visualid);
    std::free(version);
    std::free(formats);
    if (format_ == 0) return false;
    window_picture_ = r.xcb_generate_id(connection);
    r.xcb_render_create_picture(connection, window_picture_, static_cast<xcb_drawable_t>(window_), format_, 0,
                                nullptr);
    frame_picture_ = r.xcb_generate_id(connection);
    r.xcb_render_create_picture(connection, frame_picture_, static_cast<xcb_drawable_t>(frame_), format_, 0,
                                nullptr);
    return true;
}

// The source `picture` sampled for a composite of to_width x to_height:
// nearest, exactly a block per pixel (the scales whole), or bilinear.
void X11Render::set_scale(std::uint32_t picture, int from_width, int from_height, int to_width, int to_height,
                          bool smooth)
{
    const RenderFunctions& r = *render_functions();
    xcb_connection_t* connection = r.XGetXCBConnection(display_);
    xcb_render_transform_t transform{};
    transform.matrix11 = fixed_ratio(from_width, to_width);
    transform.matrix22 = fixed_ratio(from_height, to_height);
    transform.matrix33 = FIXED_ONE;
    const int across = to_width / from_width, down = to_height / from_height;
    if (!smooth && !(rounding_keeps_blocks(transform.matrix11, across, to_width) &&
                     rounding_keeps_blocks(transform.matrix22, down, to_height))) {
        // Exact through the projective form: x/across = x*down/(across*down).
        transform = {};
        transform.matrix11 = down * FIXED_ONE;
        transform.matrix22 = across * FIXED_ONE;
        transform.matrix33 = across * down * FIXED_ONE;
    }
    r.xcb_render_set_picture_transform(connection, picture, transform);
    const char* filter = smooth ? BILINEAR : NEAREST;
    r.xcb_render_set_picture_filter(connection, picture, static_cast<std::uint16_t>(std::strlen(filter)), filter, 0,
                                    nullptr);
}

// The frame upscaled by whole scales into a pixmap of width x height
// (kept while the size is the same), its edges repeated for the smooth
// step's samples beyond them.
void X11Render::prepare_upscaled(int width, int height)
{
    const RenderFunctions& r = *render_functions();
    xcb_connection_t* connection = r.XGetXCBConnection(display_);
    if (width != upscaled_width_ || height != upscaled_height_) {
        if (upscaled_picture_ != 0) r.xcb_render_free_picture(connection, upscaled_picture_);
        if (upscaled_ != 0) x_.XFreePixmap(display_, upscaled_);
        upscaled_ = x_.XCreatePixmap(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                     static_cast<unsigned>(DefaultDepth(display_, DefaultScreen(display_))));
        upscaled_picture_ = r.xcb_generate_id(connection);
        const std::uint32_t repeat = XCB_RENDER_REPEAT_PAD;
        r.xcb_render_create_picture(connection, upscaled_picture_, static_cast<xcb_drawable_t>(upscaled_), format_,
                                    XCB_RENDER_CP_REPEAT, &repeat);
        upscaled_width_ = width;
        upscaled_height_ = height;
    }
    set_scale(frame_picture_, FRAME_WIDTH, FRAME_HEIGHT, width, height, false);
    r.xcb_render_composite(connection, OP_SRC, frame_picture_, XCB_NONE, upscaled_picture_, 0, 0, 0, 0, 0, 0,
                           static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
}

// The black bars beside or above and below the picture area.
void X11Render::fill_bars(const PictureDrawing& picture)
{
    const PictureArea& a = picture.area();
    const auto rectangle = [](int x, int y, int width, int height) {
        return xcb_rectangle_t{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                               static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    };
    std::vector<xcb_rectangle_t> bars;
    if (a.y > 0) bars.push_back(rectangle(0, 0, picture.width(), a.y));
    if (a.y + a.height < picture.height())
        bars.push_back(rectangle(0, a.y + a.height, picture.width(), picture.height() - a.y - a.height));
    if (a.x > 0) bars.push_back(rectangle(0, a.y, a.x, a.height));
    if (a.x + a.width < picture.width())
        bars.push_back(rectangle(a.x + a.width, a.y, picture.width() - a.x - a.width, a.height));
    if (bars.empty()) return;
    const RenderFunctions& r = *render_functions();
    r.xcb_render_fill_rectangles(r.XGetXCBConnection(display_), OP_SRC, window_picture_, {0, 0, 0, 0xFFFF},
                                 static_cast<std::uint32_t>(bars.size()), bars.data());
}

bool X11Render::draw(const PictureDrawing& picture)
{
    if (state_ == State::SENT) state_ = take_answers() ? State::READY : State::UNUSABLE;
    if (state_ != State::READY) return false;
    const RenderFunctions& r = *render_functions();
    xcb_connection_t* connection = r.XGetXCBConnection(display_);
    const PictureArea& a = picture.area();
    fill_bars(picture);
    if (a.width < 1 || a.height < 1) {
        x_.XFlush(display_);
        return true;
    }
    std::uint32_t source = frame_picture_;
    if (picture.blocks()) {
        set_scale(frame_picture_, FRAME_WIDTH, FRAME_HEIGHT, a.width, a.height, false);
    } else {
        const int width = FRAME_WIDTH * picture.across(), height = FRAME_HEIGHT * picture.down();
        prepare_upscaled(width, height);
        set_scale(upscaled_picture_, width, height, a.width, a.height, true);
        source = upscaled_picture_;
    }
    r.xcb_render_composite(connection, OP_SRC, source, XCB_NONE, window_picture_, 0, 0, 0, 0,
                           static_cast<std::int16_t>(a.x), static_cast<std::int16_t>(a.y),
                           static_cast<std::uint16_t>(a.width), static_cast<std::uint16_t>(a.height));
    x_.XFlush(display_);
    return true;
}

void X11Render::release()
{
    state_ = State::UNUSABLE;
    if (frame_ == 0) return;
    const RenderFunctions& r = *render_functions();
    xcb_connection_t* connection = r.XGetXCBConnection(display_);
    for (const std::uint32_t picture : {window_picture_, frame_picture_, upscaled_picture_})
        if (picture != 0) r.xcb_render_free_picture(connection, picture);
    for (const Pixmap pixmap : {frame_, upscaled_})
        if (pixmap != 0) x_.XFreePixmap(display_, pixmap);
    window_picture_ = frame_picture_ = upscaled_picture_ = 0;
    frame_ = upscaled_ = 0;
}
