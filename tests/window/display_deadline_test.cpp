// A DISPLAY that names a listener which is no X server: one that never
// answers, one that answers something else, one that hangs up. The viewer
// gives up on it within its deadline, says so, and goes on as with no
// display (here, without a terminal, to its message and status 1).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "tests/window/window_harness.h"

namespace {

using namespace window_harness;

constexpr const char* NO_DISPLAY_MESSAGE = "No display is available to show the picture on.\n";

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

struct DeadlineCase {
    const char* name;
    bool tcp;
    Manner manner;
};

void PrintTo(const DeadlineCase& c, std::ostream* out)
{
    *out << c.name;
}

class DisplayDeadline : public testing::TestWithParam<DeadlineCase> {};

TEST_P(DisplayDeadline, NoXServerThereGivesUpSaysSoAndFallsBack)
{
    const Listener listener(GetParam().tcp, GetParam().manner);
    const std::string path = write_temp_file("picture.gif", small_screen_two_colours().file);
    Child bare({TGVIEW_BINARY, path}, environment_with(viewer_extras()));
    ASSERT_TRUE(bare.wait(10s)) << bare.describe();
    const std::string before = bare.output().substr(0, bare.output().size() - std::strlen(NO_DISPLAY_MESSAGE));

    std::vector<std::string> env = viewer_extras();
    env.push_back("DISPLAY=" + listener.display());
    Child viewer({TGVIEW_BINARY, path}, environment_with(env));
    ASSERT_TRUE(viewer.wait(EXIT_WAIT)) << "hung on " << listener.display() << ": " << viewer.describe();
    EXPECT_TRUE(viewer.exited_with(1)) << viewer.describe();
    EXPECT_EQ(viewer.output(), before + "Cannot show the picture's window: no X server answers on " +
                                   listener.display() + ".\n" + NO_DISPLAY_MESSAGE);
}

INSTANTIATE_TEST_SUITE_P(Listeners, DisplayDeadline,
                         testing::Values(DeadlineCase{"TcpSilent", true, Manner::SILENT},
                                         DeadlineCase{"TcpGarbage", true, Manner::GARBAGE},
                                         DeadlineCase{"TcpHangUp", true, Manner::HANG_UP},
                                         DeadlineCase{"LocalSilent", false, Manner::SILENT},
                                         DeadlineCase{"LocalGarbage", false, Manner::GARBAGE}),
                         [](const testing::TestParamInfo<DeadlineCase>& info) { return std::string(info.param.name); });

}  // namespace
