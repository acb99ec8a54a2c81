// The built program in foot (sixel graphics) on Wayland: sway's headless
// output, one foot window filling it; captures with grim, the key typed
// with wtype. sway refuses to run as root, so as root everything runs as
// the nobody account, in a folder of its own that is also its runtime
// folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/terminal/terminal_shown.h"

namespace {

using namespace shown;

constexpr uid_t NOBODY = 65534;
// foot, like mlterm, reads a colour register's percent back truncating
// p * 255 / 100; told by its name, it is given the percents for that,
// and its colours are within 1.
constexpr int FOOT_TOLERANCE = 1;

// The programs run as the unprivileged user, with only the variables given.
class Wayland {
public:
    Wayland() : folder_(directory_of_new_folder())
    {
        std::ofstream(folder_ + "/config") << "output HEADLESS-1 resolution 1024x768\ndefault_border none\n";
        sway_.emplace(as_user({on_path("sway"), "-c", folder_ + "/config"}),
                      environment({"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"}));
        for (auto end = Clock::now() + 10s; Clock::now() < end && !ready(); std::this_thread::sleep_for(50ms)) {
        }
    }
    bool ready() const { return std::filesystem::exists(folder_ + "/wayland-1"); }
    const std::string& folder() const { return folder_; }
    // The program as the user can run it: as root a copy in the user's
    // folder, since the build's own may lie below a folder closed to it
    // (a root's home).
    std::string program() const
    {
        if (getuid() != 0) return TGVIEW_BINARY;
        const std::string copy = folder_ + "/tgview";
        std::filesystem::copy_file(TGVIEW_BINARY, copy, std::filesystem::copy_options::overwrite_existing);
        if (chown(copy.c_str(), NOBODY, NOBODY) != 0) throw std::runtime_error("chown");
        return copy;
    }

    std::vector<std::string> as_user(std::vector<std::string> argv) const
    {
        if (getuid() != 0) return argv;
        argv.insert(argv.begin(), {on_path("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups"});
        return argv;
    }
    std::vector<std::string> environment(std::vector<std::string> extra) const
    {
        extra.insert(extra.end(), {"HOME=" + folder_, "XDG_RUNTIME_DIR=" + folder_, "WAYLAND_DISPLAY=wayland-1",
                                   "PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
        return extra;
    }
    // Runs a Wayland tool to its end.
    bool run(std::vector<std::string> argv) const
    {
        Child tool(as_user(std::move(argv)), environment({}));
        return tool.finished_ok(10s);
    }
    Capture capture() const
    {
        const std::string file = folder_ + "/capture.ppm";
        if (!run({on_path("grim"), "-t", "ppm", file})) return {};
        std::ifstream in(file, std::ios::binary);
        std::string magic;
        int width = 0, height = 0, maximum = 0;
        in >> magic >> width >> height >> maximum;
        in.get();
        if (magic != "P6" || maximum != 255) return {};
        Capture capture;
        capture.width = width;
        capture.height = height;
        for (int i = 0; i < width * height; ++i) {
            char rgb[3];
            in.read(rgb, 3);
            capture.pixels.push_back({static_cast<std::uint8_t>(rgb[0]), static_cast<std::uint8_t>(rgb[1]),
                                      static_cast<std::uint8_t>(rgb[2])});
        }
        return capture;
    }

private:
    // A fresh folder the user owns and only it can enter.
    static std::string directory_of_new_folder()
    {
        const std::string path = write_temp_file("picture.gif", {});
        const std::string folder = path.substr(0, path.rfind('/'));
        if (getuid() == 0 && chown(folder.c_str(), NOBODY, NOBODY) != 0) throw std::runtime_error("chown");
        chmod(folder.c_str(), 0700);
        return folder;
    }

    std::string folder_;
    std::optional<Child> sway_;
};

// Shows the fixture in foot and checks it as in the X terminals.
void show_in_foot(const Wayland& wayland, const Fixture& fixture)
{
    SCOPED_TRACE("foot showing " + fixture.name);
    const std::string folder = wayland.folder();
    const std::string path = folder + "/" + fixture.name + ".gif";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(fixture.file.data()),
                                                 static_cast<std::streamsize>(fixture.file.size()));
    for (const char* stale : {"/status", "/before", "/after", "/output"}) std::filesystem::remove(folder + stale);
    ASSERT_TRUE(getuid() != 0 || chown(path.c_str(), NOBODY, NOBODY) == 0);
    // foot starts its shell in its own working folder, so it is given one
    // the user can enter.
    Child foot(wayland.as_user({on_path("foot"), "--working-directory=" + folder, "-o", "colors.background=ff00ff",
                                "-o", "colors.regular1=ff0000", "-o", "pad=0x0", "/bin/sh", "-c",
                                shell_script(folder, path, wayland.program())}),
               wayland.environment({}));
    std::string last = "no capture";
    for (const auto end = Clock::now() + 30s; Clock::now() < end && !last.empty();) {
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(foot.running()) << "foot ended: " << foot.describe();
        last = differences(wayland.capture(), fixture, FOOT_TOLERANCE, 0);
    }
    EXPECT_EQ(last, "") << read_text(folder + "/output");
    // A virtual keyboard's first key can be lost while foot takes its key
    // map: the key is typed again, once a second, until the run has ended.
    for (auto until = Clock::now() + 10s; Clock::now() < until && read_text(folder + "/status").empty();) {
        ASSERT_TRUE(wayland.run({on_path("wtype"), "q"}));
        for (int i = 0; i < 20 && read_text(folder + "/status").empty(); ++i) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(read_text(folder + "/status"), "0\n") << read_text(folder + "/output");
    EXPECT_EQ(read_text(folder + "/before"), read_text(folder + "/after")) << "stty -g the same";
    Capture after;
    for (auto until = Clock::now() + 5s; Clock::now() < until;) {
        after = wayland.capture();
        if (has_red_marker(after) && picture_bounds(after, 0).width < FRAME_W) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(has_red_marker(after)) << "the alternate screen left";
    EXPECT_LT(picture_bounds(after, 0).width, FRAME_W) << "no picture left on the main screen";
}

TEST(TerminalFoot, SixelsEveryPixelThenTheTerminalAsBefore)
{
    for (const std::string tool : {"sway", "foot", "grim", "wtype"})
        if (on_path(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    if (getuid() == 0 && on_path("setpriv").empty()) GTEST_SKIP() << "setpriv is not installed";
    Wayland wayland;
    if (!wayland.ready()) GTEST_SKIP() << "sway's headless output did not start";
    show_in_foot(wayland, full_256_colours());
    show_in_foot(wayland, small_two_colours());
}

}  // namespace
