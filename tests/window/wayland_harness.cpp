// The Wayland window tests' compositors, tools and comparisons.
#include "tests/window/wayland_harness.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace wayland_harness {

using namespace std::chrono_literals;
using gif_writer::Colour;
using window_harness::Clock;
using window_harness::environment_with;
using window_harness::FRAME_H;
using window_harness::FRAME_W;

namespace {

// The user made for the compositors where the tests run as root (sway
// refuses to run as root).
constexpr const char* TEST_USER = "tgview-wayland";

// An 8-bit component as the screen shows it: cut to the DAC's 6 bits, then
// widened again by repeating its top bits.
std::uint8_t on_screen(std::uint8_t component)
{
    // For example 200 becomes 50 in 6 bits, then 200 | 3 = 203. The repeated top bits keep the
    // ends of the range in place: 0 stays 0 and 255 goes through 63 back to 255.
    const int six = component >> 2;
    return static_cast<std::uint8_t>(six << 2 | six >> 4);
}

std::string text(const Colour& c)
{
    return "(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + ")";
}

// A binary PPM (P6, 8-bit) as a capture; empty where it is not one.
Capture read_ppm(const std::string& data)
{
    std::istringstream in(data);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    // Takes the single whitespace byte that ends the header, so that tellg() stands on the first
    // pixel byte. Skipping whitespace in general would also eat pixel bytes that happen to have
    // such a value.
    in.get();
    Capture capture;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (magic != "P6" || maximum != 255 || data.size() - static_cast<std::size_t>(in.tellg()) < count * 3)
        return capture;
    capture.width = width;
    capture.height = height;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data()) + static_cast<std::size_t>(in.tellg());
    for (std::size_t i = 0; i < count; ++i)
        capture.pixels.push_back(Colour{bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]});
    return capture;
}

// The integer after `"key": ` from `from` on in sway's JSON.
int json_int(const std::string& json, const std::string& key, std::size_t from)
{
    // The search takes in both quotes, the colon and the space, which are the 4 added to the key's
    // length below. A missing key gives 0, which the caller cannot tell from a real 0.
    const std::size_t at = json.find("\"" + key + "\": ", from);
    return at == std::string::npos ? 0 : std::atoi(json.c_str() + at + key.size() + 4);
}

// Where the viewer's node starts in sway's tree: the last `"rect"` before
// its app id; npos where it is not in the tree.
std::size_t viewer_node(const std::string& tree)
{
    const std::size_t app_id = tree.find("\"app_id\": \"tgview\"");
    if (app_id == std::string::npos) return std::string::npos;
    // The opening quote in the pattern keeps it from matching keys that merely end in rect, such
    // as window_rect. Searching backwards from the app id finds this node's own rectangle, because
    // sway writes a node's rect ahead of its app_id.
    return tree.rfind("\"rect\": {", app_id);
}

}  // namespace

std::vector<std::string> client_environment(const std::string& runtime_dir, const std::string& socket,
                                            const std::vector<std::string>& extra)
{
    // A client looks for a socket given by bare name inside XDG_RUNTIME_DIR, so the two variables
    // have to come from the same compositor.
    std::vector<std::string> variables{"XDG_RUNTIME_DIR=" + runtime_dir, "WAYLAND_DISPLAY=" + socket};
    variables.insert(variables.end(), extra.begin(), extra.end());
    return environment_with(variables);
}

std::vector<std::string> viewer_extras()
{
    std::vector<std::string> extras = window_harness::viewer_extras();
#ifdef TGVIEW_WAYLAND_LSAN_SUPPRESSIONS
    // Replaces the whole value of an entry that is already there. Where the window harness gives
    // no LSAN_OPTIONS, none is added.
    for (std::string& extra : extras)
        if (extra.starts_with("LSAN_OPTIONS="))
            extra = "LSAN_OPTIONS=print_suppressions=0:suppressions=" TGVIEW_WAYLAND_LSAN_SUPPRESSIONS;
#endif
    return extras;
}

std::string compositor_user(std::string& why)
{
    if (geteuid() != 0) {
        const passwd* self = getpwuid(geteuid());
        if (self == nullptr) why = "this process's user has no name";
        return self != nullptr ? self->pw_name : "";
    }
    // Tests side by side may all find the user missing: one at a time
    // makes it, under a lock, and the others then find it made.
    const int lock = open((std::filesystem::temp_directory_path() / "tgview-wayland-user.lock").c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        if (lock >= 0) close(lock);
        throw std::runtime_error("the user's lock");
    }
    // The user is looked up again under the lock, since another test may have made it while this
    // one waited.
    ProcessResult made;
    if (getpwnam(TEST_USER) == nullptr)
        made = run_program(
            {on_path("useradd"), "--system", "--user-group", "--no-create-home", "--shell", "/usr/sbin/nologin", TEST_USER});
    // Closing the descriptor lets go of the lock. O_CLOEXEC keeps useradd from holding a copy of
    // it.
    close(lock);
    // What counts is whether the user now exists, not useradd's exit status; its output goes into
    // the reason.
    if (getpwnam(TEST_USER) == nullptr) {
        why = "cannot make an unprivileged user for the compositor: " + made.output;
        return "";
    }
    return TEST_USER;
}

std::string runtime_folder(const std::string& user)
{
    // mkdtemp writes the folder's real name over the six X's in place, so the string has to be
    // writable.
    std::string name = (std::filesystem::temp_directory_path() / "tgview-wayland-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp");
    // Only root hands the folder over to the compositor's user. With an empty `user` no owner is
    // found and the folder stays this process's own.
    if (const passwd* owner = getpwnam(user.c_str()); owner != nullptr && geteuid() == 0)
        if (chown(name.c_str(), owner->pw_uid, owner->pw_gid) != 0) throw std::runtime_error("chown");
    chmod(name.c_str(), 0700);
    return name;
}

std::optional<std::string> wait_for_socket(const std::string& folder, const std::string& prefix,
                                           std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    do {
        // With an error code, a folder that cannot be opened gives an empty walk instead of an
        // exception, and the wait goes on. The loop tests the time at its end, so the folder is
        // looked at once even with a limit of zero.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            // The name alone is not enough: libwayland puts a plain lock file beside its socket,
            // wayland-1.lock next to wayland-1, with the same prefix.
            if (name.starts_with(prefix) && entry.is_socket(error)) return name;
        }
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < end);
    return std::nullopt;
}

Sway::Sway(const std::vector<SwayOutput>& outputs)
{
    // On a failure from here on the constructor returns rather than throws, so a caller has to
    // look at failure() before using the object; process() in particular needs a started server.
    for (const char* tool : {"sway", "swaymsg", "wtype", "grim"})
        if (on_path(tool).empty()) {
            failure_ = std::string(tool) + " is not installed";
            return;
        }
    const std::string user = compositor_user(failure_);
    if (user.empty()) return;
    runtime_ = runtime_folder(user);
    const std::string config = runtime_ + "/config";
    std::ofstream written(config);
    written << "xwayland disable\n";
    int left = 0;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const SwayOutput& output = outputs[i];
        written << "output HEADLESS-" << i + 1 << " mode " << output.width << "x" << output.height << " scale "
                << output.scale << " position " << left << " 0\n";
        // Positions are in the layout's units, not in pixels: an output 1920 wide at scale 2 takes
        // up 960, so the next one starts at 960.
        left += output.width / output.scale;
    }
    written << "default_border none\ndefault_floating_border none\n"
            << "for_window [app_id=\"tgview\"] floating enable, move position 0 0\n";
    written.close();
    // Where the tests run as root, root owns this file while sway reads it as another user, so it
    // must be readable whatever the umask is.
    chmod(config.c_str(), 0644);
    std::vector<std::string> argv{"sway", "--config", config};
    if (geteuid() == 0)
        argv.insert(argv.begin(), {"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups",
                                   "--pdeathsig=KILL"});  // the change of user clears the child's own
    // setpriv replaces itself with sway, so the child's pid is sway's own and stop() signals the
    // compositor directly.
    server_.emplace(argv, environment_with({"XDG_RUNTIME_DIR=" + runtime_, "HOME=" + runtime_,
                                            "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                                            "WLR_LIBINPUT_NO_DEVICES=1",
                                            "WLR_HEADLESS_OUTPUTS=" + std::to_string(outputs.size())}));
    // Both sockets are needed: clients connect through the first, and message() talks to sway
    // through the second.
    const std::optional<std::string> socket = wait_for_socket(runtime_, "wayland-", 10s);
    const std::optional<std::string> ipc = wait_for_socket(runtime_, "sway-ipc.", 10s);
    if (!socket || !ipc) {
        failure_ = "sway did not start: " + server_->describe();
        return;
    }
    // The Wayland socket is kept as a bare name, to be found through XDG_RUNTIME_DIR, while
    // swaymsg is given its socket as a full path.
    socket_ = *socket;
    ipc_socket_ = runtime_ + "/" + *ipc;
    const std::string listed = message({"-t", "get_outputs"});
    for (std::size_t i = 0; i < outputs.size(); ++i)
        if (listed.find("HEADLESS-" + std::to_string(i + 1)) == std::string::npos)
            failure_ = "sway lacks a headless output: " + server_->describe();
}

void Sway::stop()
{
    // The keyboard is a client of the compositor and goes first. Clearing runtime_ at the end lets
    // the destructor call this again after an explicit stop without removing anything twice.
    keyboard_.reset();
    if (server_ && server_->running()) {
        kill(server_->pid(), SIGTERM);
        if (!server_->wait(5s)) kill(server_->pid(), SIGKILL);
    }
    if (!runtime_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtime_, ignored);
        runtime_.clear();
    }
}

std::vector<std::string> Sway::environment(bool viewer) const
{
    std::vector<std::string> extra{"SWAYSOCK=" + ipc_socket_};
    // Assigned, not appended: the viewer runs without SWAYSOCK, which is there for the tools.
    if (viewer) extra = viewer_extras();
    return client_environment(runtime_, socket_, extra);
}

std::string Sway::message(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> argv{on_path("swaymsg"), "--socket", ipc_socket_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_program(argv).output;
}

void Sway::type(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> argv{on_path("wtype")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ProcessResult typed = run_program(argv, {"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=" + socket_});
    if (typed.exit_status != 0) throw std::runtime_error("wtype failed: " + typed.output);
}

void Sway::hold_keyboard()
{
    // wtype's virtual keyboard lasts as long as its connection, so it is told to sleep 3600000 ms,
    // an hour, and is kept as a child.
    keyboard_.emplace(std::vector<std::string>{"wtype", "-s", "3600000"}, environment());
    const auto end = Clock::now() + 10s;
    // Capabilities of 0 mean a seat with no input device yet. Waiting here keeps a test from going
    // on before the compositor has taken up the keyboard.
    while (message({"-t", "get_seats"}).find("\"capabilities\": 0") != std::string::npos) {
        if (Clock::now() > end) throw std::runtime_error("the seat got no keyboard: " + keyboard_->describe());
        std::this_thread::sleep_for(20ms);
    }
}

Capture Sway::capture(const std::string& output) const
{
    const std::string name = window_harness::temporary_file("tgview-wayland-capture");
    const ProcessResult grim = run_program({on_path("grim"), "-t", "ppm", "-o", output.empty() ? "HEADLESS-1" : output, name},
                                           {"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=" + socket_});
    std::ifstream in(name, std::ios::binary);
    const std::string data(std::istreambuf_iterator<char>(in), {});
    // Removed before grim's status is tested, so that a failed capture leaves no file behind
    // either.
    unlink(name.c_str());
    if (grim.exit_status != 0) throw std::runtime_error("grim failed: " + grim.output);
    return read_ppm(data);
}

std::optional<Rect> Sway::window() const
{
    const std::string tree = message({"-t", "get_tree"});
    const std::size_t node = viewer_node(tree);
    if (node == std::string::npos) return std::nullopt;
    // The first x, y, width and height after the node's start are those of its rect. They are in
    // layout units, while capture() gives pixels: at scale 2 a window 1024 wide covers 2048
    // pixels, so a caller scales the rectangle before differences().
    return Rect{json_int(tree, "x", node), json_int(tree, "y", node), json_int(tree, "width", node),
                json_int(tree, "height", node)};
}

std::string Sway::window_title() const
{
    const std::string tree = message({"-t", "get_tree"});
    const std::size_t node = viewer_node(tree);
    const std::size_t name = node == std::string::npos ? node : tree.find("\"name\": \"", node);
    if (name == std::string::npos) return "";
    // 9 is the length of the pattern up to and including the title's opening quote.
    const std::size_t start = name + 9;
    return tree.substr(start, tree.find('"', start) - start);
}

std::string differences(const Capture& capture, const Rect& rect, const Expected& expected, bool exact)
{
    // Keeps the reads below inside the capture. The message is a difference like the others; an
    // empty result means that everything checked matched.
    if (rect.x < 0 || rect.y < 0 || rect.x + rect.width > capture.width || rect.y + rect.height > capture.height)
        return "the window is not within the capture\n";
    // The same cut to whole pixels that the picture area's test expects. For 2000x751, across is
    // 751 * 4 / 3 = 1001, down is 1001 * 3 / 4 = 750, left is 499 and top is 0. Multiplying before
    // dividing matters in integers.
    const int across = std::min(rect.width, rect.height * 4 / 3), down = across * 3 / 4;
    const int left = (rect.width - across) / 2, top = (rect.height - down) / 2;
    std::ostringstream report;
    int count = 0;
    const auto check = [&](int x, int y, const Colour& want, const std::string& what) {
        const Colour got = capture.at(rect.x + x, rect.y + y);
        if (got.red == want.red && got.green == want.green && got.blue == want.blue) return;
        // The count goes up for each difference, but only the first five are written out; the
        // total follows at the end.
        if (count++ < 5) report << what << " at window (" << x << "," << y << "): " << text(got) << " not " << text(want) << "\n";
    };
    const auto shown = [&](int x, int y) {
        const Colour& file = expected.palette[expected.frame[static_cast<std::size_t>(y * FRAME_W + x)]];
        return Colour{on_screen(file.red), on_screen(file.green), on_screen(file.blue)};
    };
    // (2x + 1) / 2 is x and a half in whole numbers, the middle of a frame pixel. With the picture
    // three times the frame's width, x = 0 lands on 1 and x = 1 on 4, the middles of 0..2 and
    // 3..5.
    for (int y = 0; y < FRAME_H; ++y)
        for (int x = 0; x < FRAME_W; ++x)
            check(left + (2 * x + 1) * across / (2 * FRAME_W), top + (2 * y + 1) * down / (2 * FRAME_H), shown(x, y),
                  "frame pixel (" + std::to_string(x) + "," + std::to_string(y) + ")");
    // Goes the other way, from each picture pixel back to its frame pixel: at three times the
    // width, pixels 0 to 2 belong to frame pixel 0 and pixel 3 to frame pixel 1.
    if (exact)
        for (int y = 0; y < down; ++y)
            for (int x = 0; x < across; ++x)
                check(left + x, top + y, shown(x * FRAME_W / across, y * FRAME_H / down), "block pixel");
    // The bars are sampled, not read whole: one point in the middle of each, on every seventh row
    // here and every seventh column below. A bar of no width is left out, as its point would fall
    // on the picture.
    for (int y = 0; y < rect.height; y += 7) {
        if (left > 0) check(left / 2, y, {0, 0, 0}, "left bar");
        if (left > 0) check(left + across + left / 2, y, {0, 0, 0}, "right bar");
    }
    for (int x = 0; x < rect.width; x += 7) {
        if (top > 0) check(x, top / 2, {0, 0, 0}, "top bar");
        if (top > 0) check(x, top + down + top / 2, {0, 0, 0}, "bottom bar");
    }
    if (count > 5) report << "... " << count << " differences in all\n";
    return report.str();
}

std::string mapped_libraries(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> paths;
    for (std::string line; std::getline(maps, line);) {
        // The path is the last field and starts at the line's first slash; anonymous mappings have
        // none. Looking for .so anywhere after it also takes names with a version behind, such as
        // libc.so.6.
        const std::size_t slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            paths.push_back(line.substr(slash));
    }
    // A library is usually mapped in several pieces, one line each. Sorting brings equal paths
    // together, which unique needs to drop the repeats.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    std::string out;
    for (const std::string& path : paths) out += path + "\n";
    return out;
}

}  // namespace wayland_harness
