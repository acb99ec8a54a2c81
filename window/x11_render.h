// The picture scaled by the X server: where it has the RENDER extension,
// the frame is sent once at 320x200 in its colours and the server brings
// it to the window's size, each frame pixel an exact block by nearest
// sampling, or at other sizes the whole-scale blocks brought to the
// picture area in one smooth step by the server's bilinear filter. A
// window that is exposed again is drawn from what the server holds; only
// a change of size sends anything new, and that is a few requests.
//
// RENDER's requests are written by hand and sent with the window's other
// batched requests on Xlib's connection; its opcode comes with the
// start-up's first answers and its questions go out without a wait, their
// answers coming with those the window's set-up waits for anyway: no round
// trip of its own before the picture, and no library of its own.
#pragma once

#include <cstdint>

#include "screen/screen.h"
#include "window/x11_library.h"
#include "window/x11_requests.h"

class X11Render {
public:
    X11Render(const XlibFunctions& x, Display* display, X11Requests& requests)
        : x_(x), display_(display), requests_(requests)
    {
    }
    X11Render(const X11Render&) = delete;
    X11Render& operator=(const X11Render&) = delete;

    // RENDER's major opcode as the server gave it, 0 where it has none.
    void use_extension(std::uint8_t major);
    // Where the server has RENDER: asks its version and its picture
    // formats without waiting, and sends the frame of `picture` into a
    // pixmap of the window's depth, drawn through `gc`.
    void send_frame(const PictureDrawing& picture, Window window, GC gc);
    // Draws `picture` over the window from the frame the server holds;
    // false where RENDER cannot (the caller draws it itself).
    bool draw(const PictureDrawing& picture);
    // Frees what the server holds for it; nothing is used after.
    void release();

private:
    bool take_answers();
    std::uint32_t create_picture(std::uint32_t drawable, bool pad_edges);
    void free_picture(std::uint32_t picture);
    void set_scale(std::uint32_t picture, int from_width, int from_height, int to_width, int to_height,
                   bool smooth);
    void composite(std::uint32_t source, std::uint32_t target, const PictureArea& area);
    void prepare_upscaled(int width, int height);
    void fill_bars(const PictureDrawing& picture);

    const XlibFunctions& x_;
    Display* display_;
    X11Requests& requests_;
    // Where things stand: the opcode not known yet, known, the frame sent
    // and the answers awaited, ready to draw, or not to be used.
    enum class State { NOT_KNOWN, KNOWN, SENT, READY, UNUSABLE } state_ = State::NOT_KNOWN;
    // RENDER's major opcode.
    std::uint8_t major_ = 0;
    // The sequence numbers of the version and formats questions.
    unsigned int version_question_ = 0, formats_question_ = 0;
    Window window_ = 0;
    // The frame's pixmap and its picture; the window's picture; and for
    // the smooth step the frame upscaled by whole scales, with its size.
    Pixmap frame_ = 0, upscaled_ = 0;
    std::uint32_t frame_picture_ = 0, window_picture_ = 0, upscaled_picture_ = 0;
    int upscaled_width_ = 0, upscaled_height_ = 0;
    // The picture format of the window's visual (also the pixmaps').
    std::uint32_t format_ = 0;
};
