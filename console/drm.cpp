// The console's card through KMS: DRM master on the card that drives the
// console, its output kept in its mode, the picture in a dumb buffer of
// 32-bit pixels, and the CRTC's own framebuffer shown again after it.
//
// Only the kernel's ioctls are used, no library: should the process die
// without a word, closing the card drops master and the console's own
// framebuffer comes back by itself.
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <drm.h>
#include <drm_fourcc.h>
#include <drm_mode.h>

#include "console/parts.h"

namespace console {

namespace {

// The card nodes looked for: /dev/dri/card0 up to card15.
constexpr int MOST_CARDS = 16;
constexpr int BYTES_PER_PIXEL = 4;

// An ioctl tried again while the kernel asks for that.
int control(int handle, unsigned long request, void* argument)
{
    int result;
    do {
        result = ioctl(handle, request, argument);
    } while (result == -1 && (errno == EINTR || errno == EAGAIN));
    return result;
}

template <typename T>
std::uint64_t address_of(T* pointer)
{
    return reinterpret_cast<std::uintptr_t>(pointer);
}

std::string resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

std::vector<Card> present_cards()
{
    std::vector<Card> cards;
    for (int n = 0; n < MOST_CARDS; ++n) {
        const std::string name = "card" + std::to_string(n);
        const std::string node = "/dev/dri/" + name;
        if (access(node.c_str(), F_OK) == 0) cards.push_back({node, resolved("/sys/class/drm/" + name + "/device")});
    }
    return cards;
}

// The card's CRTCs and connectors, as ids.
struct Resources {
    std::vector<std::uint32_t> crtcs, connectors;
};

bool read_resources(int card, Resources& out)
{
    drm_mode_card_res counts{};
    if (control(card, DRM_IOCTL_MODE_GETRESOURCES, &counts) != 0) return false;
    out.crtcs.resize(counts.count_crtcs);
    out.connectors.resize(counts.count_connectors);
    drm_mode_card_res ids{};
    ids.count_crtcs = counts.count_crtcs;
    ids.count_connectors = counts.count_connectors;
    ids.crtc_id_ptr = address_of(out.crtcs.data());
    ids.connector_id_ptr = address_of(out.connectors.data());
    if (control(card, DRM_IOCTL_MODE_GETRESOURCES, &ids) != 0) return false;
    // A connector plugged in between the two calls: its id is left out.
    out.crtcs.resize(std::min(out.crtcs.size(), std::size_t{ids.count_crtcs}));
    out.connectors.resize(std::min(out.connectors.size(), std::size_t{ids.count_connectors}));
    return true;
}

// A connector as it stands. Room for one mode is given, so that the
// kernel reports what it knows and does not probe the monitor again.
Connector read_connector(int card, std::uint32_t id)
{
    drm_mode_modeinfo one_mode{};
    drm_mode_get_connector query{};
    query.connector_id = id;
    query.count_modes = 1;
    query.modes_ptr = address_of(&one_mode);
    Connector connector{id, false, 0};
    if (control(card, DRM_IOCTL_MODE_GETCONNECTOR, &query) != 0) return connector;
    connector.connected = query.connection == 1;  // DRM_MODE_CONNECTED
    drm_mode_get_encoder encoder{};
    encoder.encoder_id = query.encoder_id;
    if (query.encoder_id != 0 && control(card, DRM_IOCTL_MODE_GETENCODER, &encoder) == 0)
        connector.crtc_id = encoder.crtc_id;
    return connector;
}

drm_mode_crtc read_crtc(int card, std::uint32_t id)
{
    drm_mode_crtc crtc{};
    crtc.crtc_id = id;
    if (control(card, DRM_IOCTL_MODE_GETCRTC, &crtc) != 0) crtc.mode_valid = 0;
    return crtc;
}

std::optional<Output> find_output(int card, drm_mode_crtc& saved)
{
    Resources resources;
    if (!read_resources(card, resources)) return std::nullopt;
    std::vector<Connector> connectors;
    for (std::uint32_t id : resources.connectors) connectors.push_back(read_connector(card, id));
    std::vector<Crtc> crtcs;
    for (std::uint32_t id : resources.crtcs) {
        const drm_mode_crtc crtc = read_crtc(card, id);
        crtcs.push_back({id, crtc.mode_valid != 0 && crtc.fb_id != 0});
    }
    std::optional<Output> output = choose_output(connectors, crtcs);
    if (output) saved = read_crtc(card, output->crtc_id);
    return output;
}

class DrmScreen final : public ConsoleScreen {
public:
    ~DrmScreen() override;

    // The card taken as master, its output found and the buffer made at
    // the output's mode; false (and nothing held) where any step fails.
    bool open(const std::string& node);

    bool show(const FrameBuffer& frame, const Colours& colours) override;
    void give_back() override;
    void let_go() override;
    bool needs_graphics_mode() const override { return false; }

private:
    bool make_buffer();

    int card_ = -1;
    bool master_ = false;
    Output output_;
    drm_mode_crtc saved_{};  // the CRTC as it was: its framebuffer, place and mode
    int width_ = 0, height_ = 0;
    std::uint32_t handle_ = 0, framebuffer_ = 0, pitch_ = 0;
    std::uint64_t size_ = 0;
    void* pixels_ = MAP_FAILED;
};

DrmScreen::~DrmScreen()
{
    if (master_) give_back();
    if (pixels_ != MAP_FAILED) munmap(pixels_, size_);
    if (framebuffer_ != 0) control(card_, DRM_IOCTL_MODE_RMFB, &framebuffer_);
    if (handle_ != 0) {
        drm_mode_destroy_dumb destroy{handle_};
        control(card_, DRM_IOCTL_MODE_DESTROY_DUMB, &destroy);
    }
    if (card_ >= 0) close(card_);
}

bool DrmScreen::open(const std::string& node)
{
    card_ = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (card_ < 0) return false;
    // Opened with no master there, the card is ours already; where another
    // program holds it, it stays that program's.
    master_ = control(card_, DRM_IOCTL_SET_MASTER, nullptr) == 0;
    if (!master_) return false;
    std::optional<Output> output = find_output(card_, saved_);
    if (!output || saved_.mode_valid == 0) return false;
    output_ = *output;
    width_ = saved_.mode.hdisplay;
    height_ = saved_.mode.vdisplay;
    return width_ > 0 && height_ > 0 && make_buffer();
}

bool DrmScreen::make_buffer()
{
    drm_mode_create_dumb create{};
    create.width = static_cast<std::uint32_t>(width_);
    create.height = static_cast<std::uint32_t>(height_);
    create.bpp = BYTES_PER_PIXEL * 8;
    if (control(card_, DRM_IOCTL_MODE_CREATE_DUMB, &create) != 0) return false;
    handle_ = create.handle;
    pitch_ = create.pitch;
    size_ = create.size;
    assert(pitch_ % BYTES_PER_PIXEL == 0 && pitch_ >= create.width * BYTES_PER_PIXEL);
    drm_mode_fb_cmd2 framebuffer{};
    framebuffer.width = create.width;
    framebuffer.height = create.height;
    framebuffer.pixel_format = DRM_FORMAT_XRGB8888;
    framebuffer.handles[0] = handle_;
    framebuffer.pitches[0] = pitch_;
    if (control(card_, DRM_IOCTL_MODE_ADDFB2, &framebuffer) != 0) return false;
    framebuffer_ = framebuffer.fb_id;
    drm_mode_map_dumb map{};
    map.handle = handle_;
    if (control(card_, DRM_IOCTL_MODE_MAP_DUMB, &map) != 0) return false;
    pixels_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, card_, static_cast<off_t>(map.offset));
    if (pixels_ == MAP_FAILED) return false;
    // The watch (backend.cpp) gives the card back by ioctls alone: the
    // pixels are not forked with it.
    madvise(pixels_, size_, MADV_DONTFORK);
    return true;
}

bool DrmScreen::show(const FrameBuffer& frame, const Colours& colours)
{
    if (!master_) master_ = control(card_, DRM_IOCTL_SET_MASTER, nullptr) == 0;
    if (!master_) return false;
    const PictureDrawing drawing(width_, height_, frame, colours);
    drawing.draw_rows(static_cast<std::uint32_t*>(pixels_), static_cast<int>(pitch_ / BYTES_PER_PIXEL), 0, height_);
    drm_mode_crtc set{};
    set.crtc_id = output_.crtc_id;
    set.fb_id = framebuffer_;
    set.set_connectors_ptr = address_of(output_.connector_ids.data());
    set.count_connectors = static_cast<std::uint32_t>(output_.connector_ids.size());
    set.mode = saved_.mode;
    set.mode_valid = 1;
    if (control(card_, DRM_IOCTL_MODE_SETCRTC, &set) != 0) return false;
    // Devices that copy a buffer to the screen only when told (virtio-gpu
    // among them) are told the whole of it is new; others decline.
    drm_mode_fb_dirty_cmd dirty{};
    dirty.fb_id = framebuffer_;
    control(card_, DRM_IOCTL_MODE_DIRTYFB, &dirty);
    return true;
}

void DrmScreen::give_back()
{
    // Asked whatever it believes is shown: the watch's copy of this object
    // (see backend.cpp) cannot know. Without master the kernel declines.
    drm_mode_crtc old = saved_;
    old.set_connectors_ptr = address_of(output_.connector_ids.data());
    old.count_connectors = static_cast<std::uint32_t>(output_.connector_ids.size());
    ioctl(card_, DRM_IOCTL_MODE_SETCRTC, &old);
    ioctl(card_, DRM_IOCTL_DROP_MASTER, nullptr);
    master_ = false;
}

void DrmScreen::let_go()
{
    if (!master_) return;
    ioctl(card_, DRM_IOCTL_DROP_MASTER, nullptr);
    master_ = false;
}

}  // namespace

int console_number(unsigned major, unsigned minor)
{
    constexpr unsigned TTY_MAJOR = 4, MOST_CONSOLES = 63;
    return major == TTY_MAJOR && minor >= 1 && minor <= MOST_CONSOLES ? static_cast<int>(minor) : 0;
}

std::vector<std::string> cards_in_order(const std::vector<Card>& cards, const std::string& console_device)
{
    std::vector<std::string> order;
    for (const Card& card : cards)
        if (!console_device.empty() && card.device == console_device) order.push_back(card.node);
    for (const Card& card : cards)
        if (console_device.empty() || card.device != console_device) order.push_back(card.node);
    return order;
}

std::optional<Output> choose_output(const std::vector<Connector>& connectors, const std::vector<Crtc>& crtcs)
{
    auto active = [&](std::uint32_t crtc_id) {
        for (const Crtc& crtc : crtcs)
            if (crtc.id == crtc_id) return crtc.active;
        return false;
    };
    for (const Connector& first : connectors) {
        if (!first.connected || first.crtc_id == 0 || !active(first.crtc_id)) continue;
        Output output{first.crtc_id, {}};
        for (const Connector& each : connectors)
            if (each.connected && each.crtc_id == first.crtc_id) output.connector_ids.push_back(each.id);
        return output;
    }
    return std::nullopt;
}

bool drm_cards_present()
{
    return !present_cards().empty();
}

std::unique_ptr<ConsoleScreen> open_drm_screen()
{
    const std::vector<std::string> order =
        cards_in_order(present_cards(), resolved("/sys/class/graphics/fb0/device"));
    for (const std::string& node : order) {
        auto screen = std::make_unique<DrmScreen>();
        if (screen->open(node)) {
            screen->let_go();
            return screen;
        }
    }
    return nullptr;
}

}  // namespace console
