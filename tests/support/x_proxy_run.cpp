// The proxy display started for a test, and its report read.
#include "tests/support/x_proxy_run.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace x_session {

namespace {

// A report's "closed" line, read into `out`; false for other lines.
bool read_closed(const std::string& line, ProxiedConnection& out)
{
    std::istringstream in(line);
    std::string word;
    // Words are taken in order and the checks short-circuit, so a line that is not "closed" or has
    // no readable id leaves `out.id` unset by the report.
    if (!(in >> word) || word != "closed" || !(in >> out.id)) return false;
    while (in >> word) {
        const std::size_t equals = word.find('=');
        const std::string key = word.substr(0, equals);
        // For "to_server=120" the '=' is at 9, giving the key "to_server" and the value 120. Keys
        // not listed below are passed over, but their values are still parsed, and stoull throws
        // on one that is not a number.
        const unsigned long long value = std::stoull(word.substr(equals + 1));
        if (key == "to_server") out.to_server = value;
        if (key == "to_client") out.to_client = value;
        if (key == "set_up") out.set_up = value != 0;
        if (key == "replies") out.replies = static_cast<int>(value);
        if (key == "round_trips") out.round_trips = static_cast<int>(value);
        if (key == "events") out.events = static_cast<int>(value);
        if (key == "errors") out.errors = static_cast<int>(value);
        if (key == "drew") out.drew = value != 0;
    }
    return true;
}

}  // namespace

XProxy::XProxy(const std::string& server, double round_trip_ms, double mbit_per_s)
    : report_(temporary_file("tgview-proxy-report"))
{
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    // The server's name loses its colon, so ":40" is passed as "40". The pipe's write end is
    // handed over twice: by number in --displayfd, and as the descriptor Process keeps open.
    proxy_.emplace(std::vector<std::string>{TGVIEW_X_PROXY, "--round-trip", std::to_string(round_trip_ms),
                                            "--bandwidth", std::to_string(mbit_per_s), "--displayfd",
                                            std::to_string(fds[1]), "--report", report_, server.substr(1)},
                   environment_with({}), fds[1]);
    // With this copy closed, the proxy's end is the one left for writing, so a proxy that dies
    // gives end of file instead of a full wait.
    close(fds[1]);
    const std::optional<std::string> number = read_display_number(fds[0]);
    close(fds[0]);
    if (!number) throw std::runtime_error("the proxy display did not start: " + proxy_->describe());
    name_ = ":" + *number;
}

XProxy::~XProxy()
{
    // Members outlive the destructor's body, so without this reset the proxy would still be
    // running when its report is unlinked.
    proxy_.reset();
    unlink(report_.c_str());
}

std::vector<ProxiedConnection> XProxy::ended(std::chrono::milliseconds limit) const
{
    const auto end = Clock::now() + limit;
    for (;;) {
        // The report is opened and counted afresh on each pass, so nothing carries over from a
        // pass that found connections still open.
        std::ifstream in(report_);
        std::vector<ProxiedConnection> closed;
        int opened = 0;
        for (std::string line; std::getline(in, line);) {
            ProxiedConnection connection;
            if (read_closed(line, connection))
                closed.push_back(connection);
            else if (line.rfind("open ", 0) == 0)
                ++opened;
        }
        // With three "open" lines and two "closed" ones it waits and reads again. With none of
        // either it returns an empty list at once.
        if (static_cast<int>(closed.size()) == opened) return closed;
        if (Clock::now() > end) throw std::runtime_error("a connection through the proxy has not ended");
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace x_session
