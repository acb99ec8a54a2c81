// The viewer on the Linux console of a QEMU machine, once for each display
// device: the picture on the screen as the frame, the console given back
// after every way a run ends and across a switch of consoles, and the
// symbols drawn where another program holds the card. Each machine boots
// once for all of its cases.
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bench/startup/palette_gif.h"
#include "tests/vm/console_session.h"
#include "screen/screen.h"

namespace {

using namespace std::chrono_literals;

// bochs-drm at 1600x1200, where each frame pixel is an exact 5x6 block,
// and virtio-gpu at its 1280x800, where the frame takes one smooth step.
struct Bochs1600x1200 {
    static constexpr const char* DEVICE = "bochs-display,xres=1600,yres=1200";
    static constexpr int WIDTH = 1600, HEIGHT = 1200;
};
struct Virtio1280x800 {
    static constexpr const char* DEVICE = "virtio-gpu-pci";
    static constexpr int WIDTH = 1280, HEIGHT = 800;
};

// The pictures, as in the machine's /pictures.
const std::string SCATTERED = std::string(TGVIEW_VM_DIR) + "/pictures/scattered.gif";
const std::string MANDELBROT = TGVIEW_EXAMPLE_GIF;

// A picture as giflib reads it, its colours through the 6-bit DAC.
PalettePicture picture_of(const std::string& path)
{
    PalettePicture picture{};
    if (!picture_from_gif(path.c_str(), picture)) ADD_FAILURE() << "giflib cannot read " << path;
    return picture;
}

// The frame in the largest 4:3 area, black around it, each screen pixel
// the frame pixel it falls in: exact blocks where whole scales fit, and the
// floor program's rule anywhere.
vm::Screen nearest(const PalettePicture& picture, int width, int height)
{
    const PictureArea area = four_by_three_in(width, height);
    return vm::drawn_by(width, height, [&](int x, int y) -> std::uint32_t {
        const int fx = x - area.x, fy = y - area.y;
        if (fx < 0 || fy < 0 || fx >= area.width || fy >= area.height) return 0;
        return picture.pixel[picture.index[fy * PICTURE_H / area.height * PICTURE_W + fx * PICTURE_W / area.width]];
    });
}

// The frame as the window draws it at that size.
vm::Screen window_drawing(const PalettePicture& picture, int width, int height)
{
    auto frame = std::make_unique<FrameBuffer>();
    std::copy(std::begin(picture.index), std::end(picture.index), frame->pixels.begin());
    Colours colours;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const std::uint32_t p = picture.pixel[i];
        colours[i] = {static_cast<std::uint8_t>(p >> 16u), static_cast<std::uint8_t>(p >> 8u), static_cast<std::uint8_t>(p)};
    }
    vm::Screen screen{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width * height))};
    PictureDrawing(width, height, *frame, colours).draw_rows(screen.pixels.data(), width, 0, height);
    return screen;
}

template <typename Device>
class OnConsole : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        try {
            machine_ = new vm::Machine(TGVIEW_VM_DIR, Device::DEVICE);
        } catch (const std::exception& failure) {
            boot_failure_ = new std::string(failure.what());
        }
    }
    static void TearDownTestSuite()
    {
        delete machine_;
        machine_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(machine_, nullptr) << "the machine did not start: " << *boot_failure_;
        session_ = std::make_unique<vm::ConsoleSession>(*machine_);
    }

    // Where whole scales fit, every pixel exactly as the frame; elsewhere
    // within 1/255 of the window's drawing.
    std::pair<vm::Screen, int> expected(const PalettePicture& picture) const
    {
        const PictureArea area = four_by_three_in(Device::WIDTH, Device::HEIGHT);
        if (area.width % FRAME_WIDTH == 0 && area.height % FRAME_HEIGHT == 0)
            return {nearest(picture, Device::WIDTH, Device::HEIGHT), 0};
        return {window_drawing(picture, Device::WIDTH, Device::HEIGHT), 1};
    }

    static inline vm::Machine* machine_ = nullptr;
    static inline std::string* boot_failure_ = nullptr;
    std::unique_ptr<vm::ConsoleSession> session_;
};

struct DeviceNames {
    template <typename Device>
    static std::string GetName(int)
    {
        return std::is_same_v<Device, Bochs1600x1200> ? "Bochs1600x1200" : "Virtio1280x800";
    }
};
using Devices = testing::Types<Bochs1600x1200, Virtio1280x800>;
TYPED_TEST_SUITE(OnConsole, Devices, DeviceNames);

// The harness itself: the floor program draws the frame through a dumb
// buffer and gives the CRTC's old buffer back.
TYPED_TEST(OnConsole, FloorProgramIsSeenExactlyAndGivesTheConsoleBack)
{
    auto& session = *this->session_;
    const vm::ConsoleBefore before = session.reset_and_record();
    session.start("tgview_floor_console /pictures/scattered.picture");
    const vm::Difference shown =
        session.wait_for(nearest(picture_of(SCATTERED), TypeParam::WIDTH, TypeParam::HEIGHT), 0);
    EXPECT_EQ(shown.count, 0) << "pixels differ from the floor's picture; the first at " << shown.first;
    session.machine().press({"ret"});
    EXPECT_EQ(session.ended(), 0);
    EXPECT_EQ(session.differences_from(before), "");
}

TYPED_TEST(OnConsole, ShowsTheFrameThroughTheDac)
{
    auto& session = *this->session_;
    const vm::ConsoleBefore before = session.reset_and_record();
    const auto [want, tolerance] = this->expected(picture_of(SCATTERED));
    session.start("tgview /pictures/scattered.gif");
    const vm::Difference shown = session.wait_for(want, tolerance);
    EXPECT_EQ(shown.count, 0) << "pixels differ from the frame by more than " << tolerance << "; the first at "
                              << shown.first;
    session.machine().press({"ret"});
    EXPECT_EQ(session.ended(), 0);
}

// Each way a shown picture's run can end, applied once the picture is on
// the screen.
struct Ending {
    const char* name;
    const char* command;  // a shell line run with $pid the viewer's, or "" for a key
    bool stops = false;   // SIGTSTP: given back while stopped, drawn again by fg
    // SIGKILL: no code of the viewer's runs; its watch gives the console
    // back at once, and the console still switches as before after it.
    bool killed = false;
};
constexpr Ending ENDINGS[] = {
    {"a key", ""},
    {"SIGINT", "kill -INT $pid"},
    {"SIGTERM", "kill -TERM $pid"},
    {"SIGHUP", "kill -HUP $pid"},
    {"SIGTSTP, then fg", "kill -TSTP $pid", true},
    {"SIGSEGV", "kill -SEGV $pid"},
    {"SIGKILL", "kill -KILL $pid", false, true},
};

TYPED_TEST(OnConsole, GivesTheConsoleBackAfterEveryEnding)
{
    auto& session = *this->session_;
    for (const Ending& ending : ENDINGS) {
        SCOPED_TRACE(ending.name);
        const vm::ConsoleBefore before = session.reset_and_record();
        session.start("tgview /pictures/mandelbrot.gif");
        const int pid = session.pid_of("tgview");
        const vm::Screen shown = session.shown_unlike(before.screen);
        if (*ending.command == '\0') {
            session.machine().press({"ret"});
        } else {
            session.must("pid=" + std::to_string(pid) + "; " + ending.command);
        }
        if (ending.stops) {
            ASSERT_EQ(session.machine().run("for i in $(seq 50); do [ -e /run/stopped ] && break; sleep 0.2; done; [ -e /run/stopped ]").status, 0)
                << "the viewer did not stop";
            EXPECT_EQ(session.differences_from(before), "") << "while stopped";
            session.must("echo > /run/fg");
            const vm::Difference again = session.wait_for(shown, 0);
            EXPECT_EQ(again.count, 0) << "not drawn again after fg; the first difference at " << again.first;
            session.machine().press({"ret"});
        }
        EXPECT_TRUE(session.ended().has_value()) << "the viewer did not end";
        // The watch that gives the console back after a kill is a process
        // of its own, and may still be at work when the shell sees the end.
        const char* watch_ended = "for i in $(seq 50); do pidof tgview >/dev/null && sleep 0.1; done; ! pidof tgview";
        EXPECT_EQ(session.machine().run(watch_ended).status, 0) << "the viewer's watch did not end";
        if (ending.killed) {
            EXPECT_EQ(session.differences_from(before), "") << "before a switch";
            session.must("chvt 2 && chvt 1");
        }
        EXPECT_EQ(session.differences_from(before), "");
    }
}

// While the picture is shown, Ctrl-Alt-F2 and chvt 2 show console 2 as it
// was, keys typed there do not end the viewer, and coming back draws the
// picture again.
TYPED_TEST(OnConsole, SwitchingConsolesShowsTheOtherAndDrawsAgain)
{
    auto& session = *this->session_;
    auto& machine = session.machine();
    session.must("reset_console && chvt 2");
    const vm::Screen second = session.shown_unlike(vm::Screen{});
    const vm::ConsoleBefore before = session.reset_and_record();
    session.start("tgview /pictures/mandelbrot.gif");
    const vm::Screen shown = session.shown_unlike(before.screen);
    const struct {
        const char* name;
        std::vector<std::string> away, back;
    } switches[] = {
        {"Ctrl-Alt-F2", {"ctrl", "alt", "f2"}, {"ctrl", "alt", "f1"}},
        {"chvt 2", {}, {}},
    };
    for (const auto& change : switches) {
        SCOPED_TRACE(change.name);
        if (change.away.empty()) session.must("chvt 2");
        else machine.press(change.away);
        const vm::Difference other = session.wait_for(second, 0, 10s);
        EXPECT_EQ(other.count, 0) << "console 2 is not shown as it was; the first difference at " << other.first;
        machine.press({"a"});
        machine.press({"ret"});
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(machine.run("pidof tgview").status, 0) << "a key on console 2 ended the viewer";
        if (change.back.empty()) session.must("chvt 1");
        else machine.press(change.back);
        const vm::Difference again = session.wait_for(shown, 0);
        EXPECT_EQ(again.count, 0) << "not drawn again on coming back; the first difference at " << again.first;
    }
    machine.press({"ret"});
    EXPECT_TRUE(session.ended().has_value()) << "the viewer did not end";
    EXPECT_EQ(session.differences_from(before), "");
}

// With the card held by another program as its master, the viewer draws
// symbols as the console's text, as dark as the picture is (the share of
// black pixels within 0.1 of the picture's), ends on a key and leaves the
// console as it found it.
TYPED_TEST(OnConsole, CardHeldElsewhereGivesRecognisableSymbols)
{
    auto& session = *this->session_;
    const vm::ConsoleBefore before = session.reset_and_record();
    session.must("(setsid tgview_card_holder > /run/holder 2>&1 &); for i in $(seq 50); do grep -q master /run/holder && break; sleep 0.1; done; grep -q master /run/holder");
    session.start("tgview /pictures/mandelbrot.gif");
    const vm::Screen shown = session.shown_unlike(before.screen);
    const double want = vm::black_share(window_drawing(picture_of(MANDELBROT), TypeParam::WIDTH, TypeParam::HEIGHT));
    const double got = vm::black_share(shown);
    std::printf("black share: %.1f%% of the screen, %.1f%% of the picture\n", 100 * got, 100 * want);
    EXPECT_NEAR(got, want, 0.1);
    // Symbols are the console's text, not pixels through the framebuffer.
    EXPECT_NE(session.machine().run("cmp -s /run/vcsa.before /dev/vcsa1").status, 0) << "no text was drawn";
    EXPECT_GT(vm::compare(shown, this->expected(picture_of(MANDELBROT)).first, 8).count, 100000)
        << "the picture is drawn in pixels";
    session.machine().press({"ret"});
    EXPECT_TRUE(session.ended().has_value()) << "the viewer did not end";
    EXPECT_EQ(session.differences_from(before), "");
    session.must("killall tgview_card_holder");
}

}  // namespace
