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

// How the listener treats a connection.
enum class Manner { SILENT, GARBAGE, HANG_UP };

// A listening socket for an X display number, on TCP (127.0.0.1, port
// 6000 + n) or in the abstract namespace where XCB looks for display n
// first; the first free number from 150 is taken. Connections are left
// unanswered in the backlog, or accepted by a thread that answers them
// with text that is no X reply, or closes them.
class Listener {
public:
    Listener(bool tcp, Manner manner) : manner_(manner)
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
            (void)!write(client, REPLY, sizeof REPLY - 1);
            accepted_.push_back(client);
        }
    }

    Manner manner_;
    int number_ = 0;
    int fd_ = -1;
    std::string display_;
    std::atomic<bool> stop_{false};
    std::thread answerer_;
    std::vector<int> accepted_;
};

}  // namespace window_harness
