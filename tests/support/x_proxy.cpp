// An X display that stands for a server across a network: it listens on a
// display number of its own, passes each client's connection on to a real
// server's local socket, and delays every chunk read from either side by
// half the round trip before it is written to the other (a request and
// its reply take one round trip), optionally through a link of capped
// bandwidth each way. When a connection ends (the client's end passed on
// to the server, and the proxy's socket to the server closed), a line is
// appended to the report:
//
//   closed ID to_server=BYTES to_client=BYTES set_up=0|1 replies=N round_trips=N events=N errors=N drew=0|1
//
// the replies, events and errors those the server sent before the
// client's first drawing request on a window, the round trips those
// replies the client waited for (see x_traffic.h). A line
// "open ID" is written when a connection is accepted, so that a reader
// can wait for every connection's end.
//
//   tgview_x_proxy [--round-trip MS] [--bandwidth MBIT_PER_S] [--displayfd FD]
//                  [--report FILE] SERVER_DISPLAY_NUMBER
//
// Only the bytes pass, no file descriptors: a server to be reached through
// it should offer no MIT-SHM (Xvfb -extension MIT-SHM), as one across a
// network cannot share memory with its clients.
//
// The display number it takes (the first free from 200, its lock file and
// sockets made as an X server makes them) is written to FD, or to
// standard output, followed by a newline. SIGTERM or SIGINT ends it; it
// removes its socket and lock.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/x_traffic.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t CHUNK = 64 * 1024;
constexpr int FIRST_NUMBER = 200, LAST_NUMBER = 400;

// Set by SIGTERM and SIGINT.
volatile std::sig_atomic_t stopping = 0;

// One direction: chunks waiting for their time, then written in order;
// an empty chunk stands for the end of the stream.
struct Link {
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
        std::size_t written = 0;
    };
    std::deque<Chunk> queue;
    Clock::time_point free_at{};  // when the capped link has sent what it holds
    bool ended = false;           // the reading side's end was met
    bool shut = false;            // and passed on
};

struct Settings {
    Clock::duration one_way{};
    double bytes_per_second = 0;  // 0: no cap
};

struct Connection {
    int id = 0;
    int client = -1, server = -1;
    Link up, down;  // client to server, server to client
    XTraffic traffic;
    bool reported = false;
    ~Connection()
    {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
};

void on_signal(int) { stopping = 1; }

std::string socket_path(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }
std::string lock_path(int number) { return "/tmp/.X" + std::to_string(number) + "-lock"; }

int unix_socket(const std::string& path, bool abstract, bool listening)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t start = abstract ? 1 : 0;
    std::memcpy(address.sun_path + start, path.data(), path.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + start + path.size());
    const auto* where = reinterpret_cast<const sockaddr*>(&address);
    const bool ok = listening ? bind(fd, where, size) == 0 && listen(fd, 16) == 0 : connect(fd, where, size) == 0;
    if (ok) return fd;
    close(fd);
    return -1;
}

// The display taken: its lock file, and its listening sockets in the
// abstract namespace and in the file system.
struct Listening {
    int number = -1;
    int abstract = -1, file = -1;
    bool take(int candidate)
    {
        const int lock = open(lock_path(candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (lock < 0) return false;
        char pid[16];
        const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
        (void)!write(lock, pid, static_cast<std::size_t>(length));
        close(lock);
        number = candidate;
        abstract = unix_socket(socket_path(number), true, true);
        if (abstract >= 0 && access(socket_path(number).c_str(), F_OK) != 0)
            file = unix_socket(socket_path(number), false, true);
        if (file >= 0) return true;
        release();
        return false;
    }
    void release()
    {
        if (file >= 0) unlink(socket_path(number).c_str());
        if (number >= 0) unlink(lock_path(number).c_str());
        for (int* fd : {&abstract, &file})
            if (*fd >= 0) close(*fd);
        abstract = file = number = -1;
    }
};

// Reads what `from` has into `link`, each chunk due after the delay and
// behind what the capped link still sends; false where nothing more comes.
bool read_into(int from, Link& link, const Settings& settings, Connection& connection, bool upward)
{
    char buffer[CHUNK];
    const ssize_t count = read(from, buffer, sizeof buffer);
    if (count < 0) return errno == EINTR || errno == EAGAIN;
    const Clock::time_point now = Clock::now();
    Clock::time_point sent = now;
    if (settings.bytes_per_second > 0) {
        const auto transfer = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(count) / settings.bytes_per_second));
        sent = std::max(now, link.free_at) + transfer;
        link.free_at = sent;
    }
    link.queue.push_back({sent + settings.one_way, std::string(buffer, static_cast<std::size_t>(count))});
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
    if (upward)
        connection.traffic.from_client(bytes, static_cast<std::size_t>(count));
    else
        connection.traffic.from_server(bytes, static_cast<std::size_t>(count));
    return count > 0;
}

// Writes the chunks that are due; false where the other side is gone.
bool write_due(int to, Link& link)
{
    const Clock::time_point now = Clock::now();
    while (!link.queue.empty() && link.queue.front().due <= now) {
        Link::Chunk& chunk = link.queue.front();
        if (chunk.bytes.empty()) {
            shutdown(to, SHUT_WR);
            link.shut = true;
            link.queue.pop_front();
            continue;
        }
        const ssize_t count = send(to, chunk.bytes.data() + chunk.written, chunk.bytes.size() - chunk.written,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0) return errno == EAGAIN || errno == EINTR;
        chunk.written += static_cast<std::size_t>(count);
        if (chunk.written < chunk.bytes.size()) return true;
        link.queue.pop_front();
    }
    return true;
}

void report(std::FILE* out, Connection& connection)
{
    if (connection.reported) return;
    connection.reported = true;
    const TrafficCounts& c = connection.traffic.counts();
    std::fprintf(out,
                 "closed %d to_server=%llu to_client=%llu set_up=%d replies=%d round_trips=%d events=%d errors=%d "
                 "drew=%d\n",
                 connection.id, static_cast<unsigned long long>(c.to_server),
                 static_cast<unsigned long long>(c.to_client), c.set_up ? 1 : 0, c.replies, c.round_trips, c.events,
                 c.errors, c.drew ? 1 : 0);
    std::fflush(out);
}

struct Options {
    Settings settings;
    int displayfd = STDOUT_FILENO;
    const char* report = nullptr;
    int server = -1;
};

bool read_options(int argc, char** argv, Options& options)
{
    int at = 1;
    for (; at + 1 < argc && std::strncmp(argv[at], "--", 2) == 0; at += 2) {
        const std::string name = argv[at];
        const double value = std::atof(argv[at + 1]);
        if (name == "--round-trip")
            options.settings.one_way = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double, std::milli>(value / 2));
        else if (name == "--bandwidth")
            options.settings.bytes_per_second = value * 1e6 / 8;
        else if (name == "--displayfd")
            options.displayfd = std::atoi(argv[at + 1]);
        else if (name == "--report")
            options.report = argv[at + 1];
        else
            return false;
    }
    if (at + 1 != argc) return false;
    options.server = std::atoi(argv[at]);
    return true;
}

// Until the soonest time a queued chunk falls due, as poll's timeout (a
// chunk due already waits for its socket to take it).
int timeout_until_due(const std::list<std::unique_ptr<Connection>>& connections)
{
    const Clock::time_point now = Clock::now();
    Clock::time_point soonest = now + 1s;
    for (const auto& c : connections)
        for (const Link* link : {&c->up, &c->down})
            if (!link->queue.empty() && link->queue.front().due > now)
                soonest = std::min(soonest, link->queue.front().due);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(soonest - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

class Proxy {
public:
    Proxy(const Options& options, std::FILE* out) : options_(options), out_(out) {}
    void run(const Listening& listening);

private:
    void accept_from(int fd);
    // Polls one connection's sides; false once it is done with.
    bool serve(Connection& c, const pollfd& client, const pollfd& server);

    const Options& options_;
    std::FILE* out_;
    std::list<std::unique_ptr<Connection>> connections_;
    int next_id_ = 1;
};

void Proxy::accept_from(int fd)
{
    const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    auto connection = std::make_unique<Connection>();
    connection->client = client;
    connection->server = unix_socket(socket_path(options_.server), false, false);
    if (connection->server < 0) return;
    connection->id = next_id_++;
    std::fprintf(out_, "open %d\n", connection->id);
    std::fflush(out_);
    connections_.push_back(std::move(connection));
}

bool Proxy::serve(Connection& c, const pollfd& client, const pollfd& server)
{
    if (!c.up.ended && (client.revents & (POLLIN | POLLHUP | POLLERR)))
        c.up.ended = !read_into(c.client, c.up, options_.settings, c, true);
    if (!c.down.ended && (server.revents & (POLLIN | POLLHUP | POLLERR)))
        c.down.ended = !read_into(c.server, c.down, options_.settings, c, false);
    if (!write_due(c.server, c.up) || !write_due(c.client, c.down)) return false;
    // Done once the client's end has reached the server and nothing is
    // left for the client, or where both streams ended with nothing left.
    const bool client_done = c.up.shut && (c.down.queue.empty() || c.down.shut);
    return !client_done && !(c.up.ended && c.down.ended && c.up.queue.empty() && c.down.queue.empty());
}

void Proxy::run(const Listening& listening)
{
    while (!stopping) {
        std::vector<pollfd> fds{{listening.abstract, POLLIN, 0}, {listening.file, POLLIN, 0}};
        for (const auto& c : connections_) {
            // A side whose stream has ended and that has nothing due to
            // be written to it is left out: it would report its hang-up
            // over and over.
            auto side = [](int fd, const Link& in, const Link& out) {
                short events = in.ended ? 0 : POLLIN;
                if (!out.queue.empty() && out.queue.front().due <= Clock::now()) events |= POLLOUT;
                return pollfd{events == 0 ? -1 : fd, events, 0};
            };
            fds.push_back(side(c->client, c->up, c->down));
            fds.push_back(side(c->server, c->down, c->up));
        }
        if (poll(fds.data(), fds.size(), timeout_until_due(connections_)) < 0 && errno != EINTR) break;
        std::size_t at = 2;
        for (auto c = connections_.begin(); c != connections_.end(); at += 2) {
            const bool going = serve(**c, fds[at], fds[at + 1]);
            if (!going) report(out_, **c);
            c = going ? std::next(c) : connections_.erase(c);
        }
        for (std::size_t i = 0; i < 2; ++i)
            if (fds[i].revents & POLLIN) accept_from(fds[i].fd);
    }
    for (auto& c : connections_) report(out_, *c);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!read_options(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--round-trip MS] [--bandwidth MBIT_PER_S] [--displayfd FD] "
                             "[--report FILE] SERVER_DISPLAY_NUMBER\n", argv[0]);
        return 2;
    }
    std::FILE* out = options.report ? std::fopen(options.report, "a") : stderr;
    if (out == nullptr) return 2;
    struct sigaction action{};
    action.sa_handler = on_signal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    Listening listening;
    for (int number = FIRST_NUMBER; number <= LAST_NUMBER && listening.number < 0; ++number) listening.take(number);
    if (listening.number < 0) {
        std::fprintf(stderr, "no display number from %d to %d is free\n", FIRST_NUMBER, LAST_NUMBER);
        return 1;
    }
    const std::string line = std::to_string(listening.number) + "\n";
    (void)!write(options.displayfd, line.data(), line.size());
    if (options.displayfd != STDOUT_FILENO) close(options.displayfd);
    Proxy(options, out).run(listening);
    listening.release();
    return 0;
}
