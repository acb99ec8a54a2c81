// The built program inside GNU screen inside xterm, on a private Xvfb
// server. screen shows no 24-bit colour (sent it, the picture shows in
// black and white only): the symbols come in 256 colours, and xterm shows
// the picture's two colours, red and blue, over each half. After the key,
// screen's main screen is back: the shell's red marker, none of the blue.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/terminal/terminal_shown.h"

namespace {

using namespace shown;

const Colour RED{255, 0, 0};
const Colour BLUE{0, 0, 255};

std::string session_name()
{
    return "tgview-screen-" + std::to_string(getpid());
}

// screen's session, which would live on detached, ended with the test.
struct ScreenSession {
    std::string folder;
    ~ScreenSession()
    {
        run_program({on_path("screen"), "-S", session_name(), "-X", "quit"}, {"SCREENDIR=" + folder + "/sockets"});
        std::filesystem::remove_all(folder);
    }
};

long pixels_of(const Capture& capture, const Colour& colour)
{
    long count = 0;
    for (const Colour& each : capture.pixels) count += same(each, colour);
    return count;
}

TEST(TerminalInScreen, SymbolsIn256ColoursThenScreensOwnScreenBack)
{
    for (const std::string tool : {"Xvfb", "xterm", "screen", "xdotool", "xwd"})
        if (on_path(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    const std::string path = write_temp_file("halves.gif", gif_writer::two_halves(RED, BLUE));
    const std::string folder = path.substr(0, path.rfind('/'));
    ScreenSession session{folder};
    std::filesystem::create_directory(folder + "/sockets");
    chmod((folder + "/sockets").c_str(), 0700);
    std::ofstream(folder + "/screenrc") << "startup_message off\naltscreen on\nautodetach off\n";

    Xvfb server;
    Child terminal({on_path("xterm"), "-tn", "xterm-256color", "-geometry", "100x40+0+0", "-bg", BACKGROUND_NAME, "-fg",
                    "white", "-e", on_path("screen"), "-c", folder + "/screenrc", "-S", session_name(), "/bin/sh", "-c",
                    shell_script(folder, path)},
                   environment_with({"DISPLAY=" + server.name(), "SCREENDIR=" + folder + "/sockets"}));
    std::string window;
    for (auto until = Clock::now() + 20s; window.empty() && Clock::now() < until && terminal.running();) {
        std::this_thread::sleep_for(100ms);
        window = visible_window_of(server, terminal.pid());
    }
    ASSERT_FALSE(window.empty()) << terminal.describe();

    // Each half of the picture is some 300 by 490 pixels of xterm's window.
    constexpr long HALF = 100000;
    Capture shown;
    for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(200ms)) {
        shown = capture_window(server, window, folder);
        if (pixels_of(shown, RED) > HALF && pixels_of(shown, BLUE) > HALF) break;
    }
    EXPECT_GT(pixels_of(shown, RED), HALF) << read_text(folder + "/output");
    EXPECT_GT(pixels_of(shown, BLUE), HALF);

    run_tool(server, {"xdotool", "mousemove", "--window", window, "20", "20"});
    run_tool(server, {"xdotool", "key", "q"});
    for (auto until = Clock::now() + 10s; Clock::now() < until && read_text(folder + "/status").empty();)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(read_text(folder + "/status"), "0\n") << read_text(folder + "/output");
    EXPECT_EQ(read_text(folder + "/before"), read_text(folder + "/after")) << "stty -g the same";
    Capture after;
    for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
        after = capture_window(server, window, folder);
        if (has_red_marker(after) && pixels_of(after, BLUE) == 0) break;
    }
    EXPECT_TRUE(has_red_marker(after)) << "screen's main screen back";
    EXPECT_EQ(pixels_of(after, BLUE), 0) << "none of the picture left";
}

}  // namespace
