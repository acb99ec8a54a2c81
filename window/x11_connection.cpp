// The X server's answer to the opening of a connection, within a deadline.
#include "window/x11_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// X's first display's TCP port; display n listens on this plus n.
constexpr int X_TCP_PORT = 6000;
// Where a local server's socket lies for display n (XCB tries the same
// path in the abstract namespace first).
constexpr const char* X_UNIX_SOCKET = "/tmp/.X11-unix/X";
// The opening of a connection: least significant byte first, protocol
// 11.0, no credentials.
constexpr unsigned char CONNECTION_SETUP[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// The reply's first byte: refused, accepted, or more credentials wanted;
// the first two give the server's protocol version next (11).
constexpr unsigned char REPLY_FAILED = 0, REPLY_SUCCESS = 1, REPLY_AUTHENTICATE = 2;
constexpr std::size_t REPLY_HEAD = 8;

// Where a display name points: a local socket or a TCP host.
struct DisplayAddress {
    bool local = true;
    std::string host;
    int number = 0;
};

// Reads "[protocol/][host]:number[.screen]"; nothing for other forms.
std::optional<DisplayAddress> read_display_name(const std::string& name)
{
    std::string rest = name, protocol;
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos || (colon > 0 && rest[colon - 1] == ':')) return std::nullopt;
    if (const std::size_t slash = rest.rfind('/', colon); slash != std::string::npos) {
        protocol = rest.substr(0, slash);
        rest.erase(0, slash + 1);
    }
    if (!protocol.empty() && protocol != "unix" && protocol != "tcp" && protocol != "inet" && protocol != "inet6")
        return std::nullopt;
    DisplayAddress address;
    const std::size_t at = rest.rfind(':');
    address.host = rest.substr(0, at);
    if (address.host.size() >= 2 && address.host.front() == '[' && address.host.back() == ']')
        address.host = address.host.substr(1, address.host.size() - 2);
    address.local = protocol == "unix" || (protocol.empty() && (address.host.empty() || address.host == "unix"));
    std::size_t digits = at + 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits - at < 6) ++digits;
    if (digits == at + 1) return std::nullopt;
    if (digits < rest.size() && rest[digits] != '.') return std::nullopt;
    address.number = std::stoi(rest.substr(at + 1, digits - at - 1));
    return address;
}

// A socket, closed when it goes.
class Socket {
public:
    explicit Socket(int family) : fd_(socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Waits for `events` on the socket until `end`; whether they came.
bool wait_for(int fd, short events, Clock::time_point end)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        pollfd ready{fd, events, 0};
        const int count = poll(&ready, 1, static_cast<int>(left));
        if (count > 0) return true;
        if (count < 0 && errno != EINTR) return false;
    }
}

// The server's answer on a connected socket.
XServerCheck read_answer(int fd, Clock::time_point end)
{
    if (send(fd, CONNECTION_SETUP, sizeof CONNECTION_SETUP, MSG_NOSIGNAL) != sizeof CONNECTION_SETUP)
        return XServerCheck::NO_ANSWER;
    unsigned char head[REPLY_HEAD];
    std::size_t got = 0;
    while (got < REPLY_HEAD) {
        if (!wait_for(fd, POLLIN, end)) return XServerCheck::NO_ANSWER;
        const ssize_t count = recv(fd, head + got, REPLY_HEAD - got, 0);
        if (count == 0) return XServerCheck::NO_ANSWER;
        if (count < 0 && errno != EINTR && errno != EAGAIN) return XServerCheck::NO_ANSWER;
        if (count > 0) got += static_cast<std::size_t>(count);
    }
    if (head[0] == REPLY_AUTHENTICATE) return XServerCheck::ANSWERS;
    const bool x11 = (head[0] == REPLY_FAILED || head[0] == REPLY_SUCCESS) && head[2] == 11 && head[3] == 0;
    return x11 ? XServerCheck::ANSWERS : XServerCheck::NO_ANSWER;
}

// Connects to one address, then reads the answer.
XServerCheck check_at(int family, const sockaddr* address, socklen_t size, Clock::time_point end)
{
    const Socket connection(family);
    if (connection.fd() < 0) return XServerCheck::ABSENT;
    if (connect(connection.fd(), address, size) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) return XServerCheck::ABSENT;
        if (!wait_for(connection.fd(), POLLOUT, end)) return XServerCheck::NO_ANSWER;
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(connection.fd(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) return XServerCheck::ABSENT;
    }
    return read_answer(connection.fd(), end);
}

// The local socket, in the abstract namespace first as XCB tries it.
XServerCheck check_local(int number, Clock::time_point end)
{
    const std::string path = X_UNIX_SOCKET + std::to_string(number);
    for (const bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t start = abstract ? 1 : 0;
        if (path.size() + start >= sizeof address.sun_path) return XServerCheck::UNKNOWN_NAME;
        std::memcpy(address.sun_path + start, path.data(), path.size());
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + start + path.size());
        const XServerCheck found = check_at(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), size, end);
        if (found != XServerCheck::ABSENT) return found;
    }
    return XServerCheck::ABSENT;
}

// The host's addresses, each tried in turn.
XServerCheck check_tcp(const DisplayAddress& display, Clock::time_point end)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const std::string port = std::to_string(X_TCP_PORT + display.number);
    if (getaddrinfo(display.host.c_str(), port.c_str(), &hints, &addresses) != 0) return XServerCheck::ABSENT;
    XServerCheck found = XServerCheck::ABSENT;
    for (const addrinfo* a = addresses; a != nullptr && found == XServerCheck::ABSENT; a = a->ai_next)
        found = check_at(a->ai_family, a->ai_addr, a->ai_addrlen, end);
    freeaddrinfo(addresses);
    return found;
}

// The process's open descriptors, in order.
std::vector<int> open_descriptors()
{
    std::vector<int> fds;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return fds;
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own) fds.push_back(std::atoi(entry->d_name));
    closedir(folder);
    std::sort(fds.begin(), fds.end());
    return fds;
}

}  // namespace

ConnectionWatch::ConnectionWatch(Clock::time_point deadline) : open_before_(open_descriptors())
{
    watcher_ = std::thread([this, deadline] { watch(deadline); });
}

void ConnectionWatch::watch(Clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    if (ended_.wait_until(lock, deadline, [this] { return stopping_; })) return;
    expired_ = true;
    for (const int fd : open_descriptors()) {
        struct stat status {};
        if (std::binary_search(open_before_.begin(), open_before_.end(), fd)) continue;
        if (fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode)) shutdown(fd, SHUT_RDWR);
    }
}

bool ConnectionWatch::end()
{
    if (watcher_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ended_.notify_one();
        watcher_.join();
    }
    return expired_;
}

XServerCheck check_x_server(const char* display_name, std::chrono::milliseconds deadline)
{
    const std::optional<DisplayAddress> display = read_display_name(display_name);
    if (!display) return XServerCheck::UNKNOWN_NAME;
    const Clock::time_point end = Clock::now() + deadline;
    return display->local ? check_local(display->number, end) : check_tcp(*display, end);
}
