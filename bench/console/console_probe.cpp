// The console benchmark's probe, run in the test machine: starts a program
// on console 1 as its controlling terminal and times it from exec to its
// picture on the screen, read back from the buffer that the CRTC scans out
// (the CRTC's framebuffer, mapped through the card; root may map another
// program's). It then notes the program's peak resident memory and the
// shared libraries it maps, types "q" on the console for it to end, and
// makes it end where it has not within 5 s.
//
//   tgview_console_probe PICTURE ACROSS:DOWN TOLERANCE ALLOWED PROGRAM [ARG...]
//
// The picture's frame pixels are sampled at every 4th place in each
// direction, at their centres in a centred ACROSS:DOWN area, and the
// picture counts as shown once at most ALLOWED of them (a share) are
// further than TOLERANCE from their colour in a component. Prints
// "ms=T hwm_kb=K libraries=L", or "timeout".
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libdrm/drm.h>
#include <libdrm/drm_mode.h>

#include "bench/startup/palette_picture.h"

namespace {

using Clock = std::chrono::steady_clock;

// One sampled place: where on the screen, and the colour it must have.
struct Sample {
    int x, y;
    std::uint32_t colour;
};

struct Likeness {
    int across = 4, down = 3, tolerance = 0;
    double allowed = 0;
};

std::vector<Sample> samples_of(const PalettePicture& picture, int width, int height, const Likeness& likeness)
{
    const int across = std::min(width, height * likeness.across / likeness.down);
    const int down = across * likeness.down / likeness.across;
    const int left = (width - across) / 2, top = (height - down) / 2;
    std::vector<Sample> samples;
    for (int y = 0; y < PICTURE_H; y += 4)
        for (int x = 0; x < PICTURE_W; x += 4)
            samples.push_back({left + (2 * x + 1) * across / (2 * PICTURE_W), top + (2 * y + 1) * down / (2 * PICTURE_H),
                               picture.pixel[picture.index[y * PICTURE_W + x]]});
    return samples;
}

bool near(std::uint32_t a, std::uint32_t b, int tolerance)
{
    for (unsigned shift : {0u, 8u, 16u})
        if (std::abs(static_cast<int>(a >> shift & 0xffu) - static_cast<int>(b >> shift & 0xffu)) > tolerance)
            return false;
    return true;
}

// The buffer a CRTC scans out, mapped while it stays the same.
class ScanOut {
public:
    ScanOut(int card, std::uint32_t crtc) : card_(card), crtc_(crtc) {}
    ~ScanOut() { unmap(); }
    // The pixels shown now, or null; their row pitch in pixels.
    const std::uint32_t* pixels(std::size_t& pitch)
    {
        drm_mode_crtc state{};
        state.crtc_id = crtc_;
        if (ioctl(card_, DRM_IOCTL_MODE_GETCRTC, &state) != 0 || state.fb_id == 0) return nullptr;
        if (state.fb_id != fb_id_) map(state.fb_id);
        pitch = pitch_;
        return pixels_;
    }

private:
    void map(std::uint32_t fb_id)
    {
        unmap();
        drm_mode_fb_cmd fb{};
        fb.fb_id = fb_id;
        if (ioctl(card_, DRM_IOCTL_MODE_GETFB, &fb) != 0 || fb.handle == 0) return;
        handle_ = fb.handle;
        drm_mode_map_dumb map{};
        map.handle = fb.handle;
        if (ioctl(card_, DRM_IOCTL_MODE_MAP_DUMB, &map) != 0) return;
        size_ = static_cast<std::size_t>(fb.pitch) * fb.height;
        void* const memory = mmap(nullptr, size_, PROT_READ, MAP_SHARED, card_, static_cast<off_t>(map.offset));
        if (memory == MAP_FAILED) return;
        pixels_ = static_cast<const std::uint32_t*>(memory);
        pitch_ = fb.pitch / 4;
        fb_id_ = fb_id;
    }
    void unmap()
    {
        if (pixels_ != nullptr) munmap(const_cast<std::uint32_t*>(pixels_), size_);
        if (handle_ != 0) {
            drm_gem_close close{};
            close.handle = handle_;
            ioctl(card_, DRM_IOCTL_GEM_CLOSE, &close);
        }
        pixels_ = nullptr;
        handle_ = 0;
        fb_id_ = 0;
    }

    int card_;
    std::uint32_t crtc_;
    std::uint32_t fb_id_ = 0, handle_ = 0;
    const std::uint32_t* pixels_ = nullptr;
    std::size_t size_ = 0, pitch_ = 0;
};

// The first CRTC that scans out a mode, and that mode's size.
bool find_crtc(int card, std::uint32_t& crtc, int& width, int& height)
{
    drm_mode_card_res resources{};
    if (ioctl(card, DRM_IOCTL_MODE_GETRESOURCES, &resources) != 0) return false;
    std::vector<std::uint32_t> crtcs(resources.count_crtcs);
    drm_mode_card_res listed{};
    listed.crtc_id_ptr = reinterpret_cast<std::uintptr_t>(crtcs.data());
    listed.count_crtcs = resources.count_crtcs;
    if (ioctl(card, DRM_IOCTL_MODE_GETRESOURCES, &listed) != 0) return false;
    for (const std::uint32_t id : crtcs) {
        drm_mode_crtc state{};
        state.crtc_id = id;
        if (ioctl(card, DRM_IOCTL_MODE_GETCRTC, &state) == 0 && state.mode_valid) {
            crtc = id;
            width = state.mode.hdisplay;
            height = state.mode.vdisplay;
            return true;
        }
    }
    return false;
}

pid_t start_on_console(char** argv)
{
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setsid();
    const int console = open("/dev/tty1", O_RDWR);  // the controlling terminal
    const int null = open("/dev/null", O_WRONLY);
    dup2(console, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGQUIT, SIG_DFL);
    execvp(argv[0], argv);
    _exit(127);
}

long kilobytes(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

std::size_t libraries(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> names;
    for (std::string line; std::getline(maps, line);) {
        const std::size_t path = line.find('/');
        if (path != std::string::npos && line.find(".so", path) != std::string::npos) names.insert(line.substr(path));
    }
    return names.size();
}

void end(pid_t pid)
{
    const int console = open("/dev/tty1", O_RDWR | O_NOCTTY);
    const char key = 'q';
    ioctl(console, TIOCSTI, &key);
    close(console);
    for (const int signal_number : {0, SIGTERM, SIGKILL}) {
        if (signal_number != 0) kill(pid, signal_number);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    static PalettePicture picture;
    Likeness likeness;
    if (argc < 6 || !read_palette_picture(argv[1], picture) ||
        std::sscanf(argv[2], "%d:%d", &likeness.across, &likeness.down) != 2)
        return 2;
    likeness.tolerance = std::atoi(argv[3]);
    likeness.allowed = std::atof(argv[4]);
    const int card = open("/dev/dri/card0", O_RDWR | O_CLOEXEC);
    std::uint32_t crtc = 0;
    int width = 0, height = 0;
    // The probe only looks: the program it starts must be able to take the card.
    if (card < 0 || !find_crtc(card, crtc, width, height)) return 1;
    ioctl(card, DRM_IOCTL_DROP_MASTER, 0);
    const std::vector<Sample> samples = samples_of(picture, width, height, likeness);
    const auto allowed = static_cast<std::size_t>(likeness.allowed * static_cast<double>(samples.size()));
    ScanOut screen(card, crtc);

    const auto start = Clock::now();
    const pid_t pid = start_on_console(argv + 5);
    bool shown = false;
    while (!shown && Clock::now() - start < std::chrono::seconds(60)) {
        std::size_t pitch = 0;
        const std::uint32_t* pixels = screen.pixels(pitch);
        if (pixels != nullptr) {
            const auto differing = std::count_if(samples.begin(), samples.end(), [&](const Sample& s) {
                return !near(pixels[static_cast<std::size_t>(s.y) * pitch + static_cast<std::size_t>(s.x)] & 0xffffffu,
                             s.colour, likeness.tolerance);
            });
            shown = static_cast<std::size_t>(differing) <= allowed;
        }
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (shown) std::printf("ms=%.1f hwm_kb=%ld libraries=%zu\n", ms, kilobytes(pid, "VmHWM"), libraries(pid));
    else std::printf("timeout\n");
    end(pid);
    return shown ? 0 : 1;
}
