// The console display's choices from what the kernel reports.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/console.h"
#include "console/parts.h"

namespace {

using namespace console;

TEST(ConsoleChoice, VirtualConsolesByDevice)
{
    const struct {
        unsigned major, minor;
        int number;
    } cases[] = {
        {4, 1, 1}, {4, 63, 63},  // /dev/tty1, /dev/tty63
        {4, 0, 0},               // /dev/tty0: whichever console is shown
        {4, 64, 0},              // /dev/ttyS0: a serial line
        {5, 0, 0},               // /dev/tty itself
        {136, 1, 0},             // a pty (SSH, a terminal emulator)
    };
    for (const auto& c : cases) EXPECT_EQ(console_number(c.major, c.minor), c.number) << c.major << ":" << c.minor;
}

TEST(ConsoleChoice, TheCardBehindTheConsoleFirst)
{
    const std::vector<Card> cards = {{"/dev/dri/card0", "/sys/devices/pci0000:00/0000:00:03.0"},
                                     {"/dev/dri/card1", "/sys/devices/pci0000:00/0000:00:02.0"},
                                     {"/dev/dri/card2", ""}};
    EXPECT_EQ(cards_in_order(cards, "/sys/devices/pci0000:00/0000:00:02.0"),
              (std::vector<std::string>{"/dev/dri/card1", "/dev/dri/card0", "/dev/dri/card2"}));
    // No framebuffer console: the cards as they came, the one without a
    // device too.
    EXPECT_EQ(cards_in_order(cards, ""),
              (std::vector<std::string>{"/dev/dri/card0", "/dev/dri/card1", "/dev/dri/card2"}));
}

TEST(ConsoleChoice, OutputInUseWithEveryConnectorOnIt)
{
    const std::vector<Crtc> crtcs = {{31, false}, {32, true}, {33, true}};
    const struct {
        const char* what;
        std::vector<Connector> connectors;
        std::optional<Output> output;
    } cases[] = {
        {"one monitor", {{40, true, 32}}, Output{32, {40}}},
        {"a disconnected one before it", {{40, false, 33}, {41, true, 32}}, Output{32, {41}}},
        {"a mirror on the same CRTC", {{40, true, 33}, {41, false, 33}, {42, true, 33}}, Output{33, {40, 42}}},
        {"a connected one on an idle CRTC", {{40, true, 31}, {41, true, 33}}, Output{33, {41}}},
        {"a connected one without an encoder", {{40, true, 0}}, std::nullopt},
        {"a CRTC the card does not list", {{40, true, 99}}, std::nullopt},
        {"nothing connected", {{40, false, 32}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<Output> output = choose_output(c.connectors, crtcs);
        ASSERT_EQ(output.has_value(), c.output.has_value()) << c.what;
        if (!output) continue;
        EXPECT_EQ(output->crtc_id, c.output->crtc_id) << c.what;
        EXPECT_EQ(output->connector_ids, c.output->connector_ids) << c.what;
    }
}

TEST(ConsoleChoice, FramebufferOnlyInThePicturesPixels)
{
    const FramebufferFormat xrgb{32, 16, 8, 0, 8, 8, 8, true};
    EXPECT_TRUE(is_xrgb8888(xrgb));
    FramebufferFormat other = xrgb;
    other.bits_per_pixel = 16;
    EXPECT_FALSE(is_xrgb8888(other));
    other = xrgb;
    other.red_offset = 0;
    other.blue_offset = 16;  // BGR
    EXPECT_FALSE(is_xrgb8888(other));
    other = xrgb;
    other.packed_true_colour = false;  // a palette or planes
    EXPECT_FALSE(is_xrgb8888(other));
}

// Where the watch's give_back writes, in the watch process.
int given_back_pipe = -1;

void note_given_back()
{
    const ssize_t ignored = write(given_back_pipe, "given back", 10);
    (void)ignored;
}

// Killed outright, the program leaves the console to the watch, which
// gives it back; dismissed, the watch ends without touching it. Either
// way it does not outlive the program by more than that.
TEST(ConsoleWatch, GivesBackOnlyAfterAKill)
{
    const struct {
        bool killed;
        std::string written;
    } cases[] = {{true, "given back"}, {false, ""}};
    for (const auto& c : cases) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        given_back_pipe = ends[1];
        const pid_t program = fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            close(ends[0]);
            ConsoleWatch watch;
            watch.start(note_given_back);
            if (c.killed) kill(getpid(), SIGKILL);
            watch.dismiss();
            _exit(0);
        }
        close(ends[1]);
        int status = 0;
        ASSERT_EQ(waitpid(program, &status, 0), program);
        EXPECT_EQ(WIFSIGNALED(status), c.killed);
        // Every writer gone (the program, the watch), the pipe ends.
        std::string written;
        char bytes[64];
        for (ssize_t count; (count = read(ends[0], bytes, sizeof bytes)) > 0;)
            written.append(bytes, static_cast<std::size_t>(count));
        close(ends[0]);
        EXPECT_EQ(written, c.written) << (c.killed ? "killed" : "dismissed");
    }
}

// Without a controlling terminal (as under ctest or a service), there is
// no console to show on, and nothing is printed.
TEST(ConsoleDisplay, NoneWithoutAControllingConsole)
{
    if (setsid() < 0 && getsid(0) != getpid()) GTEST_SKIP() << "cannot leave the controlling terminal";
    testing::internal::CaptureStdout();
    EXPECT_EQ(open_console_display(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
