// The console's floor: the least a program does to show the viewer's
// picture through DRM. It opens the first card, finds a connected connector
// and the CRTC that drives it, makes a dumb buffer at the CRTC's mode, fills
// it with the picture scaled to the largest 4:3 area (each screen pixel
// takes the frame pixel it falls in; black around it), sets the CRTC to it,
// waits for a key on standard input, and sets the CRTC's old buffer back.
//
//   tgview_floor_console PICTURE
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <libdrm/drm.h>
#include <libdrm/drm_mode.h>

#include "bench/startup/palette_picture.h"

namespace {

template <typename T>
std::uint64_t pointer_to(T* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

bool control(int card, unsigned long request, void* argument)
{
    int status;
    do status = ioctl(card, request, argument);
    while (status != 0 && (errno == EINTR || errno == EAGAIN));
    return status == 0;
}

// A connected connector and the CRTC its encoder drives.
bool find_output(int card, std::uint32_t& connector, drm_mode_crtc& crtc)
{
    drm_mode_card_res resources{};
    if (!control(card, DRM_IOCTL_MODE_GETRESOURCES, &resources)) return false;
    std::vector<std::uint32_t> connectors(resources.count_connectors);
    drm_mode_card_res listed{};
    listed.connector_id_ptr = pointer_to(connectors.data());
    listed.count_connectors = resources.count_connectors;
    if (!control(card, DRM_IOCTL_MODE_GETRESOURCES, &listed)) return false;
    for (const std::uint32_t id : connectors) {
        drm_mode_modeinfo mode{};
        drm_mode_get_connector info{};
        info.connector_id = id;
        info.count_modes = 1;  // not 0: no probe of the monitor again
        info.modes_ptr = pointer_to(&mode);
        if (!control(card, DRM_IOCTL_MODE_GETCONNECTOR, &info) || info.connection != 1 || info.encoder_id == 0)
            continue;
        drm_mode_get_encoder encoder{};
        encoder.encoder_id = info.encoder_id;
        if (!control(card, DRM_IOCTL_MODE_GETENCODER, &encoder) || encoder.crtc_id == 0) continue;
        crtc = {};
        crtc.crtc_id = encoder.crtc_id;
        if (!control(card, DRM_IOCTL_MODE_GETCRTC, &crtc) || !crtc.mode_valid) continue;
        connector = id;
        return true;
    }
    return false;
}

// The picture scaled into the largest 4:3 area of a width x height buffer.
void fill(std::uint32_t* pixels, std::uint32_t pitch, int width, int height, const PalettePicture& picture)
{
    const int across = width * 3 <= height * 4 ? width : height * 4 / 3;
    const int down = across * 3 / 4;
    const int left = (width - across) / 2, top = (height - down) / 2;
    const std::size_t stride = pitch / sizeof *pixels;
    std::memset(pixels, 0, pitch * static_cast<std::size_t>(height));
    for (int y = 0; y < down; ++y) {
        std::uint32_t* const row = pixels + static_cast<std::size_t>(top + y) * stride + left;
        const int source = y * PICTURE_H / down;
        if (y > 0 && (y - 1) * PICTURE_H / down == source) {
            std::memcpy(row, row - stride, static_cast<std::size_t>(across) * sizeof *row);
            continue;
        }
        const std::uint8_t* line = picture.index + source * PICTURE_W;
        for (int x = 0; x < across; ++x) row[x] = picture.pixel[line[x * PICTURE_W / across]];
    }
}

void wait_for_key()
{
    termios saved{};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios raw = saved;
        cfmakeraw(&raw);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    }
    char key;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
}

}  // namespace

int main(int argc, char** argv)
{
    static PalettePicture picture;
    if (argc != 2 || !read_palette_picture(argv[1], picture)) return 2;
    const int card = open("/dev/dri/card0", O_RDWR | O_CLOEXEC);
    std::uint32_t connector = 0;
    drm_mode_crtc old{};
    if (card < 0 || !find_output(card, connector, old)) return 1;
    const int width = old.mode.hdisplay, height = old.mode.vdisplay;

    drm_mode_create_dumb dumb{};
    dumb.width = static_cast<std::uint32_t>(width);
    dumb.height = static_cast<std::uint32_t>(height);
    dumb.bpp = 32;
    if (!control(card, DRM_IOCTL_MODE_CREATE_DUMB, &dumb)) return 1;
    drm_mode_fb_cmd framebuffer{};
    framebuffer.width = dumb.width;
    framebuffer.height = dumb.height;
    framebuffer.pitch = dumb.pitch;
    framebuffer.bpp = 32;
    framebuffer.depth = 24;
    framebuffer.handle = dumb.handle;
    drm_mode_map_dumb map{};
    map.handle = dumb.handle;
    if (!control(card, DRM_IOCTL_MODE_ADDFB, &framebuffer) || !control(card, DRM_IOCTL_MODE_MAP_DUMB, &map)) return 1;
    void* const pixels = mmap(nullptr, dumb.size, PROT_READ | PROT_WRITE, MAP_SHARED, card, static_cast<off_t>(map.offset));
    if (pixels == MAP_FAILED) return 1;
    fill(static_cast<std::uint32_t*>(pixels), dumb.pitch, width, height, picture);

    drm_mode_crtc shown = old;
    shown.fb_id = framebuffer.fb_id;
    shown.x = shown.y = 0;
    shown.set_connectors_ptr = pointer_to(&connector);
    shown.count_connectors = 1;
    if (!control(card, DRM_IOCTL_MODE_SETCRTC, &shown)) return 1;
    wait_for_key();
    old.set_connectors_ptr = pointer_to(&connector);
    old.count_connectors = 1;
    control(card, DRM_IOCTL_MODE_SETCRTC, &old);
    munmap(pixels, dumb.size);
    close(card);
    return 0;
}
