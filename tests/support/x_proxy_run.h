// The proxy display (tests/support/x_proxy.cpp) run for a test: started in
// front of an X server with a round trip and a bandwidth cap, and its
// report read back, a record for each connection that has ended.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/x_session.h"

namespace x_session {

// One connection's line of the report.
struct ProxiedConnection {
    int id = 0;
    unsigned long long to_server = 0, to_client = 0;
    bool set_up = false;
    int replies = 0, round_trips = 0, events = 0, errors = 0;
    bool drew = false;
};

class XProxy {
public:
    // In front of the server `server` (":N"); `mbit_per_s` 0 for no cap.
    XProxy(const std::string& server, double round_trip_ms = 0, double mbit_per_s = 0);
    ~XProxy();
    XProxy(const XProxy&) = delete;
    XProxy& operator=(const XProxy&) = delete;

    // The proxy's display name, ":N".
    const std::string& name() const { return name_; }
    // Every connection accepted so far, once each has ended, waiting at
    // most `limit` for that; throws where some have not ended by then.
    std::vector<ProxiedConnection> ended(std::chrono::milliseconds limit = 5s) const;

private:
    std::string report_;  // the report's file
    std::string name_;
    std::optional<Process> proxy_;
};

}  // namespace x_session
