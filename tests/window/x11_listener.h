// A listener where an X server would be, which is none: for the tests of
// the viewer's deadline on a display that does not answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace window_harness {

// How the listener treats a connection: never a word, text that is no X
// reply, a hang-up, or a real server's set-up reply and then nothing more,
// whatever the client sends.
enum class Manner { SILENT, GARBAGE, HANG_UP, STALL_AFTER_SETUP };

// A real X server's reply to the opening of a connection, taken from the
// server on `display` (":N") over its local socket, least significant byte
// first as the viewer's Xlib asks on this machine.
inline std::string record_setup_reply(const std::string& display)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + display.substr(1);
    std::memcpy(address.sun_path, path.data(), path.size());
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const unsigned char opening[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        (void)!write(fd, opening, sizeof opening);
        char buffer[4096];
        std::size_t want = 8;
        while (reply.size() < want) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 5000) <= 0) break;
            const ssize_t count = read(fd, buffer, sizeof buffer);
            if (count <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(count));
            if (reply.size() >= 8)
                want = 8 + 4 * (std::size_t{static_cast<std::uint8_t>(reply[6])} |
                                std::size_t{static_cast<std::uint8_t>(reply[7])} << 8);
        }
    }
    close(fd);
    if (reply.empty() || reply[0] != 1) throw std::runtime_error("no set-up reply from " + display);
    return reply;
}

// A listening socket for an X display number, on TCP (127.0.0.1, port
// 6000 + n) or in the abstract namespace where XCB looks for display n
// first; the first free number from 150 is taken. Connections are left
// unanswered in the backlog, or accepted by a thread that answers them
// with text that is no X reply, closes them, or answers the opening with
// `setup_reply` and then reads what comes and answers nothing.
class Listener {
public:
    Listener(bool tcp, Manner manner, std::string setup_reply = {})
        : manner_(manner), setup_reply_(std::move(setup_reply))
    {
        for (number_ = 150; number_ < 250; ++number_) {
            fd_ = socket(tcp ? AF_INET : AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd_ >= 0 && bind_to(tcp) && listen(fd_, 8) == 0) break;
            if (fd_ >= 0) close(fd_);
            fd_ = -1;
        }
        if (fd_ < 0) throw std::runtime_error("no display number is free for the listener");
        display_ = (tcp ? "127.0.0.1:" : ":") + std::to_string(number_);
        if (manner_ != Manner::SILENT) answerer_ = std::thread([this] { answer(); });
    }
    ~Listener()
    {
        stop_ = true;
        if (answerer_.joinable()) answerer_.join();
        for (const int fd : accepted_) close(fd);
        close(fd_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    const std::string& display() const { return display_; }
    int number() const { return number_; }

private:
    bool bind_to(bool tcp)
    {
        if (tcp) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(6000 + number_));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number_);
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        return bind(fd_, reinterpret_cast<sockaddr*>(&address),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0;
    }
    void answer()
    {
        constexpr char REPLY[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        while (!stop_) {
            for (const int fd : accepted_) {
                char ignored[4096];
                while (recv(fd, ignored, sizeof ignored, MSG_DONTWAIT) > 0) {
                }
            }
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) continue;
            const int client = accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            if (manner_ == Manner::HANG_UP) {
                close(client);
                continue;
            }
            char request[64];
            (void)!read(client, request, sizeof request);
            if (manner_ == Manner::STALL_AFTER_SETUP)
                (void)!write(client, setup_reply_.data(), setup_reply_.size());
            else
                (void)!write(client, REPLY, sizeof REPLY - 1);
            accepted_.push_back(client);
        }
    }

    Manner manner_;
    std::string setup_reply_;
    int number_ = 0;
    int fd_ = -1;
    std::string display_;
    std::atomic<bool> stop_{false};
    std::thread answerer_;
    std::vector<int> accepted_;
};

}  // namespace window_harness
