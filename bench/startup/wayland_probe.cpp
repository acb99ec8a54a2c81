// The start-up benchmark's Wayland probe: runs one program on the sway
// that SWAYSOCK and WAYLAND_DISPLAY name and reports, from sway's own
// window events, how long it took from exec to its first buffer committed,
// its peak resident memory and the shared libraries it has mapped then.
//
//   tgview_wayland_probe PROGRAM [ARGUMENT...]
//       prints "COMMITTED_MS PEAK_RSS_KIB LIBRARIES WIDTHxHEIGHT".
//
// sway maps a window, and sends its "new" window event, when the window's
// first buffer is committed; the event names the client's process and the
// buffer's size. The program is ended with SIGTERM once the event has
// come. Exit status 1 when it showed no window in time.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/startup/probed_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a program may take to show a window at all.
constexpr auto GIVE_UP = 10s;
// sway's IPC: the magic that opens every message, and the subscribe request.
constexpr char MAGIC[] = "i3-ipc";
constexpr std::uint32_t SUBSCRIBE = 2;

// Sends one IPC message.
bool send_message(int fd, std::uint32_t type, const std::string& payload)
{
    std::string message(MAGIC, 6);
    const auto length = static_cast<std::uint32_t>(payload.size());
    message.append(reinterpret_cast<const char*>(&length), 4);
    message.append(reinterpret_cast<const char*>(&type), 4);
    message += payload;
    return write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size());
}

// Reads exactly `size` bytes, waiting until `deadline`.
bool read_exactly(int fd, char* out, std::size_t size, Clock::time_point deadline)
{
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd watched{fd, POLLIN, 0};
        if (left <= 0 || poll(&watched, 1, static_cast<int>(left)) != 1) return false;
        const ssize_t got = read(fd, out, size);
        if (got <= 0) return false;
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// One IPC message's payload, or nothing by the deadline.
std::optional<std::string> read_message(int fd, Clock::time_point deadline)
{
    char header[14];
    if (!read_exactly(fd, header, sizeof header, deadline)) return std::nullopt;
    std::uint32_t length = 0;
    std::memcpy(&length, header + 6, 4);
    std::string payload(length, '\0');
    if (!read_exactly(fd, payload.data(), length, deadline)) return std::nullopt;
    return payload;
}

// The connection to sway, subscribed to window events.
int subscribe_to_windows()
{
    const char* path = std::getenv("SWAYSOCK");
    if (path == nullptr) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        !send_message(fd, SUBSCRIBE, "[\"window\"]")) {
        close(fd);
        return -1;
    }
    const std::optional<std::string> answer = read_message(fd, Clock::now() + GIVE_UP);
    if (!answer || answer->find("true") == std::string::npos) {
        close(fd);
        return -1;
    }
    return fd;
}

// The integer after `"key": ` in sway's JSON, from `from` on; -1 where absent.
long json_int(const std::string& json, const std::string& key, std::size_t from = 0)
{
    const std::size_t at = json.find("\"" + key + "\": ", from);
    return at == std::string::npos ? -1 : std::atol(json.c_str() + at + key.size() + 4);
}

// The process's peak resident set so far, in KiB.
long peak_resident(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: tgview_wayland_probe PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const int events = subscribe_to_windows();
    if (events < 0) {
        std::fprintf(stderr, "tgview_wayland_probe: no sway answers on SWAYSOCK\n");
        return 1;
    }
    const auto start = Clock::now();
    const std::optional<pid_t> pid = spawn_quiet(argv + 1);
    if (!pid) {
        std::fprintf(stderr, "tgview_wayland_probe: cannot start %s\n", argv[1]);
        return 1;
    }
    const auto deadline = start + GIVE_UP;
    std::optional<std::string> mapped;
    while (std::optional<std::string> event = read_message(events, deadline))
        if (event->find("\"change\": \"new\"") != std::string::npos && json_int(*event, "pid") == *pid) {
            mapped = event;
            break;
        }
    const auto committed = Clock::now();
    int status = 0;
    if (mapped) {
        const std::size_t geometry = mapped->find("\"geometry\"");
        std::printf("%.2f %ld %d %ldx%ld\n", std::chrono::duration<double, std::milli>(committed - start).count(),
                    peak_resident(*pid), libraries_mapped(*pid), json_int(*mapped, "width", geometry),
                    json_int(*mapped, "height", geometry));
    } else {
        std::fprintf(stderr, "tgview_wayland_probe: %s showed no window\n", argv[1]);
    }
    kill(*pid, SIGTERM);
    waitpid(*pid, &status, 0);
    close(events);
    return mapped ? 0 : 1;
}
