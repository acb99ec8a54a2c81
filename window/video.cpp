// SDL's video started and shut down for the window.
#include "window/video.h"

#include <cstdlib>
#include <string>

#include <SDL.h>

namespace {

// The video drivers to try, as SDL's hint takes them: those for which the
// environment names a server. Empty where the user chose one for SDL, or
// none is named. Wayland is tried only where its socket can be found, as
// libwayland otherwise prints an error of its own.
std::string video_drivers()
{
    std::string drivers;
    if (std::getenv("DISPLAY")) drivers = "x11";
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && (wayland[0] == '/' || std::getenv("XDG_RUNTIME_DIR")))
        drivers += drivers.empty() ? "wayland" : ",wayland";
    return drivers;
}

// Whether the video driver SDL started puts windows on a desktop: X11 or
// Wayland, or any driver the user chose except SDL's stand-ins, which show
// nothing ("evdev" is the dummy driver reading the console's input).
bool shows_windows(const char* driver)
{
    if (driver == nullptr) return false;
    const std::string name = driver;
    if (name == "dummy" || name == "offscreen" || name == "evdev") return false;
    return std::getenv("SDL_VIDEODRIVER") != nullptr || name == "x11" || name == "wayland";
}

// The environment's LC_ALL set to C while it lives, then given back. SDL
// opens an X input method in the environment's locale as its video starts,
// and for a UTF-8 locale Xlib then loads that locale's whole compose table
// (here some 650 KB and 6 ms of the start). The viewer reads keys, never
// text, so its input method is opened in the C locale.
class CLocaleForInputMethod {
public:
    CLocaleForInputMethod()
    {
        if (const char* value = std::getenv("LC_ALL")) previous_ = value;
        setenv("LC_ALL", "C", 1);
    }
    ~CLocaleForInputMethod()
    {
        if (previous_)
            setenv("LC_ALL", previous_->c_str(), 1);
        else
            unsetenv("LC_ALL");
    }
    CLocaleForInputMethod(const CLocaleForInputMethod&) = delete;
    CLocaleForInputMethod& operator=(const CLocaleForInputMethod&) = delete;

private:
    // LC_ALL as the program was started with it, where it was set.
    std::optional<std::string> previous_;
};

bool init_video()
{
    const CLocaleForInputMethod locale;
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

}  // namespace

bool VideoSession::start()
{
    const std::string drivers = video_drivers();
    if (drivers.empty() && !std::getenv("SDL_VIDEODRIVER")) return false;
    if (!drivers.empty() && !std::getenv("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A picture viewer leaves the desktop's compositor alone.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    connection.emplace();
    if (!init_video()) {
        connection.reset();
        return false;
    }
    started_ = true;
    const char* driver = SDL_GetCurrentVideoDriver();
    // X11 gives the window a surface of its own, drawn with no renderer
    // (and no OpenGL) behind it. Wayland gives none in this SDL, which puts
    // a renderer behind the surface there: the only way it can show one.
    if (driver && std::string(driver) == "x11") SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return shows_windows(driver);
}

void VideoSession::stop()
{
    if (started_) {
        connection->settle();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
        started_ = false;
    }
    connection.reset();
}
