// The picture scaled on the X server through RENDER, its requests written
// by hand (the X Rendering Extension, version 0.11) and sent as the
// window's other batched requests are.
#include "window/x11_render.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "screen/screen.h"
#include "window/x11_connection.h"

namespace {

// RENDER's requests used, by minor opcode.
constexpr std::uint8_t QUERY_VERSION = 0, QUERY_PICT_FORMATS = 1, CREATE_PICTURE = 4, FREE_PICTURE = 7,
                       COMPOSITE = 8, FILL_RECTANGLES = 26, SET_PICTURE_TRANSFORM = 28, SET_PICTURE_FILTER = 30;
// The version asked for, and the least that has pad repeat (0.10) and
// with it filters and transforms.
constexpr std::uint32_t WANTED_MAJOR = 0, WANTED_MINOR = 11, LEAST_MINOR = 10;
// The operator that puts the source in place of the target.
constexpr std::uint8_t OP_SRC = 1;
// CreatePicture's value for the repeat attribute, and pad repeat.
constexpr std::uint32_t CP_REPEAT = 1, REPEAT_PAD = 2;
// No picture (as Composite's mask).
constexpr std::uint32_t NO_PICTURE = 0;
constexpr char NEAREST[] = "nearest", BILINEAR[] = "bilinear";
// One in 16.16 fixed point, and a projective transform in it, row by row.
constexpr std::int32_t FIXED_ONE = 1 << 16;
using Transform = std::array<std::int32_t, 9>;
// A formats reply: where its counts are, where its lists start, and the
// sizes of their entries (PictFormInfo, PictScreen, PictDepth, PictVisual).
constexpr std::size_t FORMATS_COUNT_AT = 8, SCREENS_COUNT_AT = 12, LISTS_AT = 32;
constexpr std::size_t FORMAT_INFO_SIZE = 28, SCREEN_SIZE = 8, DEPTH_SIZE = 8, VISUAL_SIZE = 8;

// The picture format of `visual` in a formats reply, or 0: the reply's
// formats, then per screen its depths, each with its visuals.
std::uint32_t format_of_visual(const Reply& reply, VisualID visual)
{
    std::size_t at = LISTS_AT + std::size_t{reply.card32(FORMATS_COUNT_AT)} * FORMAT_INFO_SIZE;
    const std::uint32_t screens = reply.card32(SCREENS_COUNT_AT);
    for (std::uint32_t s = 0; s < screens && at + SCREEN_SIZE <= reply.size(); ++s) {
        const std::uint32_t depths = reply.card32(at);
        at += SCREEN_SIZE;
        for (std::uint32_t d = 0; d < depths && at + DEPTH_SIZE <= reply.size(); ++d) {
            const std::uint16_t visuals = reply.card16(at + 2);
            at += DEPTH_SIZE;
            for (std::uint16_t v = 0; v < visuals && at + VISUAL_SIZE <= reply.size(); ++v) {
                if (reply.card32(at) == visual) return reply.card32(at + 4);
                at += VISUAL_SIZE;
            }
        }
    }
    return 0;
}

// A scale in 16.16 fixed point: `from` pixels over `to`, rounded.
std::int32_t fixed_ratio(int from, int to)
{
    return static_cast<std::int32_t>((static_cast<long long>(from) * FIXED_ONE + to / 2) / to);
}

// Whether nearest sampling through the rounded scale `fixed` still finds
// each of the `to` target pixels' centres inside the frame pixel whose
// block it lies in, blocks of `scale` pixels: the rounding's drift across
// the whole row stays under the half pixel a centre has to its block's
// edge.
bool rounding_keeps_blocks(std::int32_t fixed, int scale, int to)
{
    const long long drift = std::llabs(static_cast<long long>(fixed) * scale - FIXED_ONE);
    return static_cast<long long>(to) * drift * 2 < FIXED_ONE;
}

std::uint16_t card16(int value)
{
    return static_cast<std::uint16_t>(value);
}

}  // namespace

void X11Render::use_extension(std::uint8_t major)
{
    major_ = major;
    state_ = major != 0 ? State::KNOWN : State::UNUSABLE;
}

void X11Render::send_frame(const PictureDrawing& picture, Window window, GC gc)
{
    if (state_ != State::KNOWN) return;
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
    Request version = extension_request(major_, QUERY_VERSION);
    version.card32(WANTED_MAJOR).card32(WANTED_MINOR);
    version_question_ = requests_.send(version);
    Request formats = extension_request(major_, QUERY_PICT_FORMATS);
    formats_question_ = requests_.send(formats);
    state_ = State::SENT;
}

// The version and the formats, answered by now (they came before the
// events that call for the drawing); the pictures made.
bool X11Render::take_answers()
{
    const Deadline deadline = std::chrono::steady_clock::now() + X_SERVER_DEADLINE;
    const std::optional<Reply> version = requests_.reply(version_question_, deadline);
    if (!version) {
        requests_.discard(formats_question_);
        return false;
    }
    const std::optional<Reply> formats = requests_.reply(formats_question_, deadline);
    const bool recent = version->present() && (version->card32(8) > 0 || version->card32(12) >= LEAST_MINOR);
    if (recent && formats && formats->present())
        format_ = format_of_visual(*formats, DefaultVisual(display_, DefaultScreen(display_))->visualid);
    if (format_ == 0) return false;
    window_picture_ = create_picture(static_cast<std::uint32_t>(window_), false);
    frame_picture_ = create_picture(static_cast<std::uint32_t>(frame_), false);
    return true;
}

// A picture of `drawable` in the visual's format, its edges repeated
// beyond it where `pad_edges`; its id.
std::uint32_t X11Render::create_picture(std::uint32_t drawable, bool pad_edges)
{
    const auto picture = requests_.new_id();
    Request create = extension_request(major_, CREATE_PICTURE);
    create.card32(picture).card32(drawable).card32(format_).card32(pad_edges ? CP_REPEAT : 0);
    if (pad_edges) create.card32(REPEAT_PAD);
    requests_.send_void(create);
    return picture;
}

void X11Render::free_picture(std::uint32_t picture)
{
    Request request = extension_request(major_, FREE_PICTURE);
    request.card32(picture);
    requests_.send_void(request);
}

// The source `picture` sampled for a composite of to_width x to_height:
// nearest, exactly a block per pixel (the scales whole), or bilinear.
void X11Render::set_scale(std::uint32_t picture, int from_width, int from_height, int to_width, int to_height,
                          bool smooth)
{
    Transform transform{fixed_ratio(from_width, to_width), 0, 0, 0, fixed_ratio(from_height, to_height), 0, 0, 0,
                        FIXED_ONE};
    const int across = to_width / from_width, down = to_height / from_height;
    if (!smooth && !(rounding_keeps_blocks(transform[0], across, to_width) &&
                     rounding_keeps_blocks(transform[4], down, to_height))) {
        // Exact through the projective form: x/across = x*down/(across*down).
        transform = {down * FIXED_ONE, 0, 0, 0, across * FIXED_ONE, 0, 0, 0, across * down * FIXED_ONE};
    }
    Request set_transform = extension_request(major_, SET_PICTURE_TRANSFORM);
    set_transform.card32(picture);
    for (const std::int32_t entry : transform) set_transform.card32(static_cast<std::uint32_t>(entry));
    requests_.send_void(set_transform);
    const std::string_view filter = smooth ? BILINEAR : NEAREST;
    Request set_filter = extension_request(major_, SET_PICTURE_FILTER);
    set_filter.card32(picture).card16(static_cast<std::uint16_t>(filter.size())).card16(0).text(filter);
    requests_.send_void(set_filter);
}

// `source` from its corner put over `area` of `target`.
void X11Render::composite(std::uint32_t source, std::uint32_t target, const PictureArea& area)
{
    Request request = extension_request(major_, COMPOSITE);
    request.card8(OP_SRC).card8(0).card16(0).card32(source).card32(NO_PICTURE).card32(target);
    request.card16(0).card16(0).card16(0).card16(0);  // the source's and the mask's corners
    request.card16(card16(area.x)).card16(card16(area.y)).card16(card16(area.width)).card16(card16(area.height));
    requests_.send_void(request);
}

// The frame upscaled by whole scales into a pixmap of width x height
// (kept while the size is the same), its edges repeated for the smooth
// step's samples beyond them.
void X11Render::prepare_upscaled(int width, int height)
{
    if (width != upscaled_width_ || height != upscaled_height_) {
        if (upscaled_picture_ != 0) free_picture(upscaled_picture_);
        if (upscaled_ != 0) x_.XFreePixmap(display_, upscaled_);
        upscaled_ = x_.XCreatePixmap(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                     static_cast<unsigned>(DefaultDepth(display_, DefaultScreen(display_))));
        upscaled_picture_ = create_picture(static_cast<std::uint32_t>(upscaled_), true);
        upscaled_width_ = width;
        upscaled_height_ = height;
    }
    set_scale(frame_picture_, FRAME_WIDTH, FRAME_HEIGHT, width, height, false);
    composite(frame_picture_, upscaled_picture_, {0, 0, width, height});
}

// The black bars beside or above and below the picture area.
void X11Render::fill_bars(const PictureDrawing& picture)
{
    const PictureArea& a = picture.area();
    std::vector<PictureArea> bars;
    if (a.y > 0) bars.push_back({0, 0, picture.width(), a.y});
    if (a.y + a.height < picture.height())
        bars.push_back({0, a.y + a.height, picture.width(), picture.height() - a.y - a.height});
    if (a.x > 0) bars.push_back({0, a.y, a.x, a.height});
    if (a.x + a.width < picture.width())
        bars.push_back({a.x + a.width, a.y, picture.width() - a.x - a.width, a.height});
    if (bars.empty()) return;
    Request fill = extension_request(major_, FILL_RECTANGLES);
    fill.card8(OP_SRC).card8(0).card16(0).card32(window_picture_);
    fill.card16(0).card16(0).card16(0).card16(0xFFFF);  // opaque black
    for (const PictureArea& bar : bars)
        fill.card16(card16(bar.x)).card16(card16(bar.y)).card16(card16(bar.width)).card16(card16(bar.height));
    requests_.send_void(fill);
}

bool X11Render::draw(const PictureDrawing& picture)
{
    if (state_ == State::SENT) state_ = take_answers() ? State::READY : State::UNUSABLE;
    if (state_ != State::READY) return false;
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
    composite(source, window_picture_, a);
    x_.XFlush(display_);
    return true;
}

void X11Render::release()
{
    state_ = State::UNUSABLE;
    if (frame_ == 0) return;
    for (const std::uint32_t picture : {window_picture_, frame_picture_, upscaled_picture_})
        if (picture != 0) free_picture(picture);
    for (const Pixmap pixmap : {frame_, upscaled_})
        if (pixmap != 0) x_.XFreePixmap(display_, pixmap);
    window_picture_ = frame_picture_ = upscaled_picture_ = 0;
    frame_ = upscaled_ = 0;
}
