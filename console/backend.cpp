// The display on the virtual console tgview was started on.
//
// Killed outright (SIGKILL), the program cannot give the console back
// itself. A watch does it: a child process, forked as the console is
// taken, that shares the card and the tty and gives them back the moment
// the program's end closes the pipe between them, unless the program said
// it did so itself. Should the watch be killed too, the console is taken
// only as far as the kernel gives it back by itself: the keyboard keeps
// its mode (the keys are read from the tty, raw), the console its text
// mode where the picture is on a card of its own (closing the card drops
// master, and the console's framebuffer is shown again), and a
// process-controlled console switch falls back to the kernel's own at the
// next switch once its process is gone. Only the tty's settings are then
// left to the shell.
#include <cerrno>
#include <csignal>
#include <optional>

#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "console/console.h"
#include "console/parts.h"

namespace {

using namespace console;

// The signals the kernel sends to ask for the console and to give it back.
constexpr int RELEASE_SIGNAL = SIGUSR1;
constexpr int ACQUIRE_SIGNAL = SIGUSR2;
// The most bytes one key sends.
constexpr int KEY_BYTES = 64;

class ConsoleDisplay;
// The display whose console a crash signal, or the watch, gives back.
ConsoleDisplay* shown_display = nullptr;
void give_back_shown_console();

class ConsoleDisplay final : public DisplayOperations {
public:
    ConsoleDisplay(int tty, int number, std::unique_ptr<ConsoleScreen> screen)
        : tty_(tty), number_(number), screen_(std::move(screen))
    {
    }
    ~ConsoleDisplay() override
    {
        leave();
        close(tty_);
    }
    ConsoleDisplay(const ConsoleDisplay&) = delete;
    ConsoleDisplay& operator=(const ConsoleDisplay&) = delete;

    // The console as it was is the text mode the program was started in.
    int get_video_mode() override { return VIDEO_MODE_TEXT; }
    void set_video_mode(int mode) override
    {
        if (mode == VIDEO_MODE_13H)
            enter();
        else
            leave();
    }
    void write_dac_entry(int index, int red, int green, int blue) override
    {
        set_dac_entry(colours_, index, red, green, blue);
    }
    void copy_to_video_memory(const FrameBuffer& frame) override
    {
        frame_ = frame;
        copied_ = true;
        draw();
    }
    void wait_for_key() override;

    // The console given back now; async-signal-safe.
    void give_console_back();

private:
    void enter();
    void leave();
    void take_console();
    void draw();
    bool in_front() const;
    bool in_foreground() const { return tcgetpgrp(tty_) == getpgrp(); }
    bool handle_signals();
    bool key_struck();

    int tty_;
    int number_;  // the virtual console's number, 1 for /dev/tty1
    std::unique_ptr<ConsoleScreen> screen_;
    Colours colours_{};
    FrameBuffer frame_{};
    bool copied_ = false;  // the frame was copied and may be shown
    bool entered_ = false;  // between enter() and leave()
    std::optional<SignalGuard> signals_;
    ConsoleWatch watch_;
    // The console as it was: the tty's settings, the KD mode and the
    // console switching; and whether the display's are in force now.
    termios saved_settings_{};
    int saved_kd_mode_ = KD_TEXT;
    vt_mode saved_vt_mode_{};
    volatile std::sig_atomic_t taken_ = 0;
};


void give_back_shown_console()
{
    if (shown_display != nullptr) shown_display->give_console_back();
}

void ConsoleDisplay::enter()
{
    if (entered_) return;
    if (tcgetattr(tty_, &saved_settings_) != 0) return;
    int kd_mode = KD_TEXT;
    if (ioctl(tty_, KDGETMODE, &kd_mode) == 0) saved_kd_mode_ = kd_mode;
    ioctl(tty_, VT_GETMODE, &saved_vt_mode_);
    entered_ = true;
    signals_.emplace(std::initializer_list<int>{SIGTSTP, SIGCONT, RELEASE_SIGNAL, ACQUIRE_SIGNAL},
                     SignalDelivery::IN_WAIT_ONLY);
    shown_display = this;
    signals_->restore_on_crash(give_back_shown_console);
    if (in_foreground()) take_console();
}

// The keys raw, the console switched only when tgview lets it, and the
// console's text held off where the picture is in its framebuffer.
void ConsoleDisplay::take_console()
{
    const termios settings = key_settings(saved_settings_);
    tcsetattr(tty_, TCSADRAIN, &settings);
    vt_mode process{};
    process.mode = VT_PROCESS;
    process.relsig = RELEASE_SIGNAL;
    process.acqsig = ACQUIRE_SIGNAL;
    ioctl(tty_, VT_SETMODE, &process);
    if (screen_->needs_graphics_mode()) ioctl(tty_, KDSETMODE, KD_GRAPHICS);
    taken_ = 1;
    // The watch is there from the moment the console is the program's,
    // so that no kill finds it taken and nobody to give it back.
    watch_.start(give_back_shown_console);
}

void ConsoleDisplay::give_console_back()
{
    if (!taken_) return;
    taken_ = 0;
    screen_->give_back();
    if (screen_->needs_graphics_mode()) ioctl(tty_, KDSETMODE, saved_kd_mode_);
    ioctl(tty_, VT_SETMODE, &saved_vt_mode_);
    // Unread input (the rest of a key) goes, so that none reaches the shell.
    tcsetattr(tty_, TCSAFLUSH, &saved_settings_);
}

void ConsoleDisplay::leave()
{
    if (!entered_) return;
    entered_ = false;
    give_console_back();
    watch_.dismiss();
    shown_display = nullptr;
    signals_->release();
    signals_.reset();
}

bool ConsoleDisplay::in_front() const
{
    vt_stat state{};
    return ioctl(tty_, VT_GETSTATE, &state) == 0 && state.v_active == number_;
}

void ConsoleDisplay::draw()
{
    if (!taken_ || !copied_) return;
    if (in_front()) screen_->show(frame_, colours_);
}

// The console switched away and back, and stopped and continued. False
// where an ending signal came.
bool ConsoleDisplay::handle_signals()
{
    if (SignalGuard::take(RELEASE_SIGNAL) && taken_) {
        screen_->give_back();
        ioctl(tty_, VT_RELDISP, 1);
    }
    if (SignalGuard::take(ACQUIRE_SIGNAL) && taken_) {
        ioctl(tty_, VT_RELDISP, VT_ACKACQ);
        draw();
    }
    if (SignalGuard::take(SIGTSTP)) {
        give_console_back();
        signals_->stop_process();
    }
    SignalGuard::take(SIGCONT);
    // Continued in the background, the console is left alone until the
    // process is in the foreground again.
    if (!taken_ && in_foreground()) {
        take_console();
        draw();
    }
    return SignalGuard::pending() == 0;
}

bool ConsoleDisplay::key_struck()
{
    pollfd entry{tty_, POLLIN, 0};
    const int ready = taken_ ? signals_->wait(&entry, 1, -1) : signals_->wait(nullptr, 0, -1);
    if (ready <= 0) return false;
    if (entry.revents & POLLIN) {
        char bytes[KEY_BYTES];
        const ssize_t count = read(tty_, bytes, sizeof bytes);
        // An end of input or a failed read ends the wait as a key does.
        return count >= 0 || (errno != EINTR && errno != EAGAIN);
    }
    // The console hung up: there is nothing left to wait for.
    return (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void ConsoleDisplay::wait_for_key()
{
    if (!entered_) return;
    while (handle_signals())
        if (key_struck()) return;
}

}  // namespace

std::unique_ptr<DisplayOperations> open_console_display()
{
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return nullptr;
    unsigned int device = 0;
    vt_stat state{};
    int kd_mode = KD_TEXT;
    int number = 0;
    if (ioctl(tty, TIOCGDEV, &device) == 0) number = console_number(major(device), minor(device));
    if (number == 0 || ioctl(tty, VT_GETSTATE, &state) != 0 || ioctl(tty, KDGETMODE, &kd_mode) != 0 ||
        kd_mode != KD_TEXT) {
        close(tty);
        return nullptr;
    }
    std::unique_ptr<ConsoleScreen> screen = open_drm_screen();
    if (!screen && !drm_cards_present()) screen = open_framebuffer_screen();
    if (!screen) {
        close(tty);
        return nullptr;
    }
    return std::make_unique<ConsoleDisplay>(tty, number, std::move(screen));
}
